// The imported traffic matrix: what the prim_tim_* operations answer for a
// scenario's "traffic_matrix" (locations in order of first appearance,
// hierarchical names, sources and destinations, intervals, bad ids), a
// scenario without one, and the reading errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "objdb.h"

namespace {

// Nodes "lan.a", "lan.b" (subnet "lan") and "c" on the top, each with one
// module without a process, and the probe node.
std::string net(const std::string &rest) {
    // The rest argument is pasted in as further top-level members after "nodes". An empty rest
    // must also drop the comma, or the text would end in ", }" and not be valid JSON.
    return R"({"name": "t", "attributes": {"duration": 1.0},
  "node_models": {"plain": {"modules": [{"name": "m"}]},
                  "probe": {"modules": [{"name": "probe", "process model": "tm_hook"}]}},
  "subnets": [{"name": "lan", "nodes": [{"name": "a", "model": "plain"}, {"name": "b", "model": "plain"}]}],
  "nodes": [{"name": "c", "model": "plain"}, {"name": "probe", "model": "probe"}])" +
           (rest.empty() ? "" : ", " + rest) + "}";
}

// Gives a bare member, not a whole object, so it only makes sense as the rest argument of net().
// An empty argument gives an empty flow list.
std::string matrix(const std::string &flows) { return R"("traffic_matrix": {"flows": [)" + flows + "]}"; }

// The intervals are pasted between the brackets as they are, so the caller joins several with ",
// ". Leaving them out gives a flow with an empty interval list, which still names its two
// locations.
std::string flow(const char *src, const char *dst, const std::string &intervals = "") {
    return std::string(R"({"source": ")") + src + R"(", "destination": ")" + dst + R"(", "intervals": [)" + intervals +
           "]}";
}

// std::to_string writes six decimals, so 1.5 becomes 1.500000 and anything finer than a millionth
// is lost.
std::string interval(double start, double end, double bits, double packets) {
    return R"({"start": )" + std::to_string(start) + R"(, "end": )" + std::to_string(end) + R"(, "bits": )" +
           std::to_string(bits) + R"(, "packets": )" + std::to_string(packets) + "}";
}

// Runs the scenario with `probe` in the probe's begin-simulation invocation.
simk::RunResult run_probe(const std::string &text, void (*probe)()) {
    // The hook lambda below captures nothing and reaches the probe through this static. Probes are
    // plain function pointers, so the lambdas passed in cannot capture either; they hand their
    // results back through kt::note, and the tests read them from tm_journal().
    static void (*s_probe)() = nullptr;
    s_probe = probe;
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        // Later invocations of the probe process do nothing, so each run notes its answers once.
        if (c.invocation == 0) s_probe();
    };
    return kt::run_text(text);
}

class TrafficMatrix : public kt::KernelTest {};

TEST_F(TrafficMatrix, EveryOperationAnswersTheScenariosFlows) {
    // Locations by first appearance: lan.b 0, lan.a 1, c 2.
    const std::string text =
        net(matrix(flow("lan.b", "lan.a", interval(0, 10, 8000, 10) + ", " + interval(12, 20, 0, 0)) + ", " +
                   flow("lan.b", "c") + ", " + flow("c", "lan.a", interval(1.5, 2.5, 300, 3))));
    // The probe walks the matrix as a caller would: ids, then the destinations of each id, then
    // the intervals of each pair. It collects everything in one string, so a single comparison
    // covers the whole walk.
    const simk::RunResult r = run_probe(text, [] {
        std::string out = "init " + std::to_string(prim_tim_init()) + " locations " +
                          std::to_string(prim_tim_num_locations_get()) + "\n";
        for (int id = 0; id < prim_tim_num_locations_get(); id++) {
            char name[64];
            prim_tim_location_name_get(id, name, sizeof name);
            // Starts at a value that is no id, so an output left unwritten would show in the text.
            // The name just read is looked up again and must lead back to the same id.
            int back = -7;
            const int found = prim_tim_location_id_get(name, &back);
            out += std::to_string(id) + " " + name + " (" + std::to_string(found) + " " + std::to_string(back) +
                   ") source " + std::to_string(prim_tim_is_source_id(id)) + " ->";
            // k counts within this source's destinations and is not a location id: for lan.b, k 0
            // gives id 1 and k 1 gives id 2. A location that is only a destination has none, so
            // its line ends at the arrow.
            for (int k = 0; k < prim_tim_num_destinations_get(id); k++) {
                int dst = -1, count = -1;
                prim_tim_destination_id_get(id, k, &dst);
                prim_tim_traffic_header_get(id, dst, &count);
                out += " " + std::to_string(dst) + "[" + std::to_string(count) + "]";
                for (int i = 0; i < count; i++) {
                    double s, e, b, p;
                    prim_tim_traffic_index_get(id, dst, i, &s, &e, &b, &p);
                    char iv[96];
                    // %g drops trailing zeros, which keeps the expected text short: 8000 and 1.5
                    // rather than 8000.000000 and 1.500000.
                    std::snprintf(iv, sizeof iv, " {%g %g %g %g}", s, e, b, p);
                    out += iv;
                }
            }
            out += "\n";
        }
        kt::note(out);
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;
    // An answer of -1 means yes or found here, and 0 means no. "2[0]" is the flow from lan.b to c,
    // which exists but has no intervals. The text ends in two newlines because the note already
    // ends in one and joining adds another.
    EXPECT_EQ(kt::joined(tm_journal()),
              "init -1 locations 3\n"
              "0 lan.b (-1 0) source 1 -> 1[2] {0 10 8000 10} {12 20 0 0} 2[0]\n"
              "1 lan.a (-1 1) source 0 ->\n"
              "2 c (-1 2) source 1 -> 1[1] {1.5 2.5 300 3}\n\n");
}

TEST_F(TrafficMatrix, BadIdsAndIndexesAnswerZeroWithZeroedOutputs) {
    // One flow with one interval, so lan.a is id 0, lan.b is id 1, and the only valid destination
    // index and interval index are 0.
    const std::string text = net(matrix(flow("lan.a", "lan.b", interval(0, 1, 10, 1))));
    const simk::RunResult r = run_probe(text, [] {
        std::string out;
        // The answer first, then what the outputs hold.
        auto add = [&](const char *what, int answer, const std::function<double()> &value) {
            // The value comes as a function because C++ does not fix the order in which arguments
            // are evaluated. Calling it in here reads the output after the operation has surely
            // written it.
            char line[96];
            std::snprintf(line, sizeof line, "%s %d %g\n", what, answer, value());
            out += line;
        };
        // Outputs start at 9, or "junk" for the name, so a zero in the journal shows that the
        // failing call cleared them.
        int id = 9;
        // Lookup takes the full hierarchical name: "a" alone is unknown although "lan.a" is in the
        // matrix.
        add("unknown name", prim_tim_location_id_get("a", &id), [&] { return id; });
        char name[16] = "junk";
        // Id 2 is the first one past the end, as only 0 and 1 exist. The length 0 shows that the
        // buffer now holds an empty string.
        add("name of id 2", prim_tim_location_name_get(2, name, sizeof name),
            [&] { return static_cast<double>(std::strlen(name)); });
        add("name of id -1", prim_tim_location_name_get(-1, name, sizeof name),
            [&] { return static_cast<double>(std::strlen(name)); });
        add("source id 1 (a destination)", prim_tim_is_source_id(1), [&] { return 0; });
        add("source id 5", prim_tim_is_source_id(5), [&] { return 0; });
        add("destinations of 1", prim_tim_num_destinations_get(1), [&] { return 0; });
        int dst = 9;
        add("destination index 1", prim_tim_destination_id_get(0, 1, &dst), [&] { return dst; });
        int count = 9;
        // Flows have a direction: 0 to 1 is in the matrix, 1 to 0 is not.
        add("header b->a (no flow)", prim_tim_traffic_header_get(1, 0, &count), [&] { return count; });
        double s = 9, e = 9, b = 9, p = 9;
        add("interval 1", prim_tim_traffic_index_get(0, 1, 1, &s, &e, &b, &p), [&] { return s + e + b + p; });
        add("interval -1", prim_tim_traffic_index_get(0, 1, -1, &s, &e, &b, &p), [&] { return s + e + b + p; });
        add("interval of id 7", prim_tim_traffic_index_get(7, 1, 0, &s, &e, &b, &p), [&] { return s + e + b + p; });
        // The one valid request, for contrast: it answers -1, and the outputs add up to 0 + 1 + 10
        // + 1 = 12.
        add("interval 0", prim_tim_traffic_index_get(0, 1, 0, &s, &e, &b, &p), [&] { return s + e + b + p; });
        // Four bytes hold three characters and the terminator, so "lan.a" is cut to "lan".
        char small[4];
        prim_tim_location_name_get(0, small, sizeof small);
        out += std::string("cut name ") + small + "\n";
        kt::note(out);
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;
    EXPECT_EQ(kt::joined(tm_journal()),
              "unknown name 0 0\n"
              "name of id 2 0 0\n"
              "name of id -1 0 0\n"
              "source id 1 (a destination) 0 0\n"
              "source id 5 0 0\n"
              "destinations of 1 0 0\n"
              "destination index 1 0 0\n"
              "header b->a (no flow) 0 0\n"
              "interval 1 0 0\n"
              "interval -1 0 0\n"
              "interval of id 7 0 0\n"
              "interval 0 -1 12\n"
              "cut name lan\n\n");
}

TEST_F(TrafficMatrix, NoMatrixOrNoFlowsIsNoImport) {
    // Three ways to have nothing to import: no "traffic_matrix" member, one without "flows", and
    // one with an empty list. All must give the same answers.
    for (const std::string &text : {net(""), net(R"("traffic_matrix": {})"), net(matrix(""))}) {
        SCOPED_TRACE(text);
        // The three runs share one test and so one journal; without this, the second comparison
        // would also see the first run's line.
        tm_journal().clear();
        const simk::RunResult r = run_probe(text, [] {
            int id = 5;
            const int found = prim_tim_location_id_get("lan.a", &id);
            kt::note(std::to_string(prim_tim_init()) + " " + std::to_string(prim_tim_num_locations_get()) + " " +
                     std::to_string(found) + " " + std::to_string(id));
        });
        ASSERT_EQ(r.status, 0) << r.error;
        EXPECT_EQ(kt::joined(tm_journal()), "0 0 0 0\n");
    }
}

// A later run without a matrix finds none of the earlier run's.
TEST_F(TrafficMatrix, ARunForgetsTheEarlierRunsMatrix) {
    // A flow without intervals is enough to count as an import, hence -1. The journal is not
    // cleared between the two runs, so both answers are compared together below.
    ASSERT_EQ(run_probe(net(matrix(flow("lan.a", "c"))), [] { kt::note(std::to_string(prim_tim_init())); }).status, 0);
    ASSERT_EQ(run_probe(net(""), [] { kt::note(std::to_string(prim_tim_init())); }).status, 0);
    EXPECT_EQ(kt::joined(tm_journal()), "-1\n0\n");
}

TEST_F(TrafficMatrix, BadMatricesNameTheFlowTheKeyAndTheValue) {
    // The rest member goes to net(), and each expected piece must occur somewhere in the error
    // text, in any order.
    struct Case {
        const char *what;
        std::string rest;
        std::vector<std::string> expected;
    };
    const std::string ok = interval(0, 10, 100, 1);
    // Flow and interval positions count from 0. In the pair given twice, flows[1] is the reverse
    // direction and is accepted, so the error falls on flows[2] and points back to flows[0].
    // Overlap and wrong time order give the same message, since both are a start before the
    // previous end: 5 before 10, and 0 before 20.
    const Case cases[] = {
        {"not an object", R"("traffic_matrix": [])", {"traffic_matrix", "expected an object"}},
        {"unknown key", R"("traffic_matrix": {"flow": []})", {"traffic_matrix", "unknown key \"flow\""}},
        {"flows not a list", R"("traffic_matrix": {"flows": {}})", {"traffic_matrix", "\"flows\": expected a list"}},
        {"unknown source", matrix(flow("lan.x", "c")), {"flows[0]", "\"source\": unknown node \"lan.x\""}},
        {"node named below the top without its subnet",
         matrix(flow("c", "lan.a") + ", " + flow("c", "b")),
         {"flows[1]", "\"destination\": unknown node \"b\""}},
        {"a subnet is no node", matrix(flow("lan", "c")), {"flows[0]", "\"source\": unknown node \"lan\""}},
        {"flow to itself", matrix(flow("lan.a", "lan.a")), {"flows[0]", "\"destination\"", "\"lan.a\"", "itself"}},
        {"pair given twice",
         matrix(flow("lan.a", "c", ok) + ", " + flow("c", "lan.a") + ", " + flow("lan.a", "c")),
         {"flows[2]", "from \"lan.a\" to \"c\" is given twice", "flows[0]"}},
        {"end before start",
         matrix(flow("lan.a", "c", ok + ", " + interval(20, 15, 1, 1))),
         {"flows[0] / intervals[1]", "\"end\": 15", "before \"start\" 20"}},
        {"negative bits",
         matrix(flow("lan.a", "c", interval(0, 1, -8, 1))),
         {"flows[0] / intervals[0]", "\"bits\": negative value -8"}},
        {"negative packets",
         matrix(flow("lan.a", "c", interval(0, 1, 8, -1))),
         {"flows[0] / intervals[0]", "\"packets\": negative value -1"}},
        {"overlapping intervals",
         matrix(flow("c", "lan.b", ok + ", " + interval(5, 15, 1, 1))),
         {"flows[0] / intervals[1]", "\"start\": 5", "before the end of intervals[0]"}},
        {"intervals out of time order",
         matrix(flow("c", "lan.b", interval(10, 20, 1, 1) + ", " + interval(0, 5, 1, 1))),
         {"flows[0] / intervals[1]", "\"start\": 0", "before the end of intervals[0]"}},
        {"missing value",
         matrix(flow("c", "lan.b", R"({"start": 0, "end": 1, "bits": 5})")),
         {"intervals[0]", "\"packets\": missing"}},
        {"value not a number",
         matrix(flow("c", "lan.b", R"({"start": 0, "end": 1, "bits": "many", "packets": 1})")),
         {"intervals[0]", "\"bits\": expected a number, got \"many\""}},
        {"unknown interval key",
         matrix(flow("c", "lan.b", R"({"start": 0, "end": 1, "bits": 5, "packets": 1, "bytes": 1})")),
         {"intervals[0]", "unknown key \"bytes\""}},
        {"flow without destination", matrix(R"({"source": "c"})"), {"flows[0]", "\"destination\": missing"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        ASSERT_FALSE(simk::scenario_load_text(net(c.rest), "bad.json", {}, err));
        // rfind with position 0 can only match at the very start, so this checks that the message
        // opens with the file name and the member.
        EXPECT_EQ(err.rfind("bad.json: traffic_matrix", 0), 0u) << err;
        for (const std::string &e : c.expected)
            EXPECT_NE(err.find(e), std::string::npos) << "no [" << e << "] in: " << err;
        // A refused scenario must leave no half-built objects behind in the global database.
        EXPECT_TRUE(simk::objdb().objects.empty());
    }
    // Touching intervals, a zero-length one and an empty flow are fine.
    std::string err;
    // The second interval starts at 5, exactly where the first ends, and also ends at 5, so equal
    // times pass both order checks.
    EXPECT_TRUE(simk::scenario_load_text(
        net(matrix(flow("c", "lan.b", interval(0, 5, 1, 1) + ", " + interval(5, 5, 0, 0)) + ", " + flow("lan.b", "c"))),
        "good.json", {}, err))
        << err;
    // The successful load filled the global database, so it is emptied again by hand; no
    // simulation is run here.
    simk::objdb() = simk::ObjDb{};
}

// The format guide's matrix, put into the guide's first example, reads as
// the guide says.
TEST_F(TrafficMatrix, TheGuidesMatrixLoadsIntoItsExample) {
    // Reads the guide from the source tree, so editing its examples or the heading searched for
    // below can break this test.
    std::ifstream in(PMSIM_SOURCE_DIR "/docs/scenario-format.md");
    ASSERT_TRUE(in);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string doc = whole.str();
    auto block = [&](size_t from) {
        // The 8 skips the opening fence itself: three backticks, "json" and the newline. The block
        // then runs up to the next fence.
        const size_t start = doc.find("```json\n", from) + 8;
        return doc.substr(start, doc.find("```", start) - start);
    };
    std::string example = block(0);
    // Searching from the heading picks the first JSON block of that section. It has to be a bare
    // member, as it is spliced into another object.
    const std::string matrix_text = block(doc.find("## The traffic matrix"));
    // The last closing brace is the one that ends the scenario object, so the matrix becomes its
    // final member.
    example.insert(example.rfind('}'), ", " + matrix_text);
    std::string err;
    ASSERT_TRUE(simk::scenario_load_text(example, "scenario-format.md", {}, err)) << err;
    // A reference into the global database, so the reset at the end has to come after the last
    // check that uses it.
    const auto &flows = simk::objdb().traffic_flows;
    // These values repeat what the guide's example says and must change together with it.
    ASSERT_EQ(flows.size(), 2u);
    EXPECT_EQ(simk::obj_hname(flows[0].source), "lan.ws_1");
    EXPECT_EQ(simk::obj_hname(flows[0].destination), "core.srv");
    ASSERT_EQ(flows[0].intervals.size(), 3u);
    EXPECT_EQ(flows[0].intervals[2].start, 30.0);
    EXPECT_EQ(flows[0].intervals[2].bits, 4000.0);
    EXPECT_EQ(simk::obj_hname(flows[1].source), "core.srv");
    EXPECT_TRUE(flows[1].intervals.empty());
    simk::objdb() = simk::ObjDb{};
}

}  // namespace
