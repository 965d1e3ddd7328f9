// Attribute, id and topology operations on a loaded scenario (no run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "objdb.h"

namespace {

using namespace simk;

// Three nodes a, b, c in subnet s. Every node: processor p, queue q and two
// pairs of point-to-point transceivers, streams listed out of index order.
// Link ab (duplex, ends b then a) joins tx/rx; link bc (simplex) goes from
// b's tx2 to c's rx2. a's tx2, c's tx and c's rx are on no link.
std::string fixture(const std::string &ab_kind = "duplex",
                    const std::string &ab_ends = R"([{"node": "b", "transmitter": "tx", "receiver": "rx"},
                                                      {"node": "a", "transmitter": "tx", "receiver": "rx"}])") {
    // The text is stitched from raw-string pieces so that a 2000-character value and the two
    // parameters can be spliced in. The "long" value has to exceed PRIMC_TEXT_SIZE - 1 characters,
    // or the cutting test fails its length check. Tests count on the numbers here: six modules and
    // seven streams per node, three nodes, and one row with two sub-rows followed by a row with
    // none. Changing a list here shifts those expectations.
    return R"({
  "name": "net",
  "attributes": {
    "ARP Sim Efficiency": "Enabled",
    "Proto": {"type": "integer", "symbols": {"Default": -99, "RIP": 1}, "value": "RIP"},
    "Unnamed Proto": {"type": "integer", "symbols": {"Default": -99}, "value": 3},
    "Flag": false, "Ratio": 0.75, "Count": 12, "Label": "hello"
  },
  "node_models": {"host": {
    "attributes": {"mtu": 1500},
    "modules": [
      {"name": "p", "process model": "proc", "attributes": {
         "rate": 2.5, "count": 7, "label": "abcdefgh", "long": ")" +
           std::string(2000, 'x') + R"(",
         "mode": {"type": "integer", "symbols": {"Slow": 1, "Fast": 2}, "default": "Fast"},
         "on": true, "target": {"type": "objid"}, "a.b c": 5,
         "table": [{"x": 1, "sub": [{"y": 2}, {"y": 3}]}, {"x": 4, "sub": []}],
         "empty": {"type": "compound"}}},
      {"name": "q", "kind": "queue"},
      {"name": "tx", "kind": "pt_tx"}, {"name": "rx", "kind": "pt_rx"},
      {"name": "tx2", "kind": "pt_tx"}, {"name": "rx2", "kind": "pt_rx"}],
    "streams": [
      {"name": "p_q0", "src": "p", "src stream": 2, "dest": "q", "dest stream": 1},
      {"name": "p_tx", "src": "p", "src stream": 1, "dest": "tx", "dest stream": 0},
      {"name": "p_q1", "src": "p", "src stream": 0, "dest": "q", "dest stream": 0},
      {"name": "q_p", "src": "q", "src stream": 0, "dest": "p", "dest stream": 1},
      {"name": "rx_p", "src": "rx", "src stream": 0, "dest": "p", "dest stream": 0},
      {"name": "p_tx2", "src": "p", "src stream": 3, "dest": "tx2", "dest stream": 0},
      {"name": "rx2_q", "src": "rx2", "src stream": 0, "dest": "q", "dest stream": 2}]}},
  "subnets": [{"name": "s",
    "nodes": [{"name": "a", "model": "host"}, {"name": "b", "model": "host"}, {"name": "c", "model": "host"}],
    "links": [
      {"name": "ab", "kind": ")" +
           ab_kind + R"(", "attributes": {"data rate": 1000.0}, "ends": )" + ab_ends + R"(},
      {"name": "bc", "kind": "simplex", "ends": [{"node": "b", "transmitter": "tx2"}, {"node": "c", "receiver": "rx2"}]}]}]
})";
}

// Each test works on the one global database that objdb() returns, so ids are valid just until the
// next load or reset. The lookup helpers are public and static because the free functions
// check_assocs and check_connects call them from outside the class.
class Topo : public ::testing::Test {
  protected:
    // A fatal failure in load during SetUp makes gtest skip the test body, so a broken fixture
    // text is reported once with the loader's message.
    void SetUp() override { load(fixture()); }
    // Replacing the global with an empty database keeps objects and attribute writes of one test
    // from reaching the next.
    void TearDown() override { objdb() = ObjDb{}; }

    // ASSERT_TRUE returns from load alone. When a test body calls load itself, a failure is
    // recorded but the body carries on. The macro also needs the void return type.
    static void load(const std::string &text) {
        std::string err;
        ASSERT_TRUE(scenario_load_text(text, "fixture.json", {}, err)) << err;
    }

  public:
    // Objects by hierarchical name ("" is the top), through prim_id_from_name.
    static Objid id(const std::string &hname) {
        // The walk resolves one part per round, each under the object found before: "s.a.p" finds
        // s under the top, a under s, then p under a. An empty name skips the loop and gives the
        // top. Once a part is missing, o is PRIMC_OBJID_INVALID, and lookups under that id answer
        // the same, so the whole name comes out invalid.
        Objid o = PRIMC_OBJID_TOP;
        size_t start = 0;
        while (!hname.empty() && start <= hname.size()) {
            size_t dot = hname.find('.', start);
            // When no dot is left, npos as the length takes the rest of the name, and the break
            // below ends the walk after that last part is resolved. Attribute names may hold dots,
            // but object names split here cannot.
            std::string part = hname.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            o = prim_id_from_name(o, PRIMC_OBJTYPE_ANY, part.c_str());
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        return o;
    }
    static std::vector<Objid> ids(const std::vector<std::string> &hnames) {
        std::vector<Objid> v;
        for (const auto &h : hnames) v.push_back(id(h));
        return v;
    }
    static int get_int(Objid obj, const char *attr) {
        // The odd start value makes a failed read stand out, because the expectation below is not
        // fatal and v is returned anyway. Attribute calls answer -1 for success and 0 for failure.
        // For a compound attribute the int is the id of the compound object, which the callers go
        // on to use as an Objid.
        int v = -12345;
        EXPECT_EQ(prim_ima_obj_attr_get(obj, attr, &v), -1) << attr;
        return v;
    }
    static std::string text(Objid obj, const char *attr) {
        char buf[PRIMC_TEXT_SIZE];
        return prim_ima_obj_attr_text_get(obj, attr, buf, sizeof buf) ? std::string(buf) : "<none>";
    }
};

TEST_F(Topo, ObjectAttributesReadByTheirType) {
    const Objid p = id("s.a.p");
    ASSERT_NE(p, PRIMC_OBJID_INVALID);
    double d = 0.0;
    EXPECT_EQ(prim_ima_obj_attr_get(p, "rate", &d), -1);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(prim_ima_obj_attr_get(PRIMC_OBJID_INVALID, "rate", &d), 0);
    struct Case {
        const char *attr;
        int expected;
    };
    // "mode" reads as 2 because its default "Fast" is looked up in its symbols, and true reads as
    // 1. An objid attribute without a value gives PRIMC_OBJID_INVALID. The dot in "a.b c" is part
    // of the name, not a path. "endsim intrpt" is nowhere in the fixture, yet it must read as 0
    // with success.
    for (const Case &c : {Case{"count", 7}, Case{"mode", 2}, Case{"on", 1}, Case{"target", PRIMC_OBJID_INVALID},
                          Case{"a.b c", 5}, Case{"endsim intrpt", 0}}) {
        EXPECT_EQ(get_int(p, c.attr), c.expected) << c.attr;
    }
    struct TextCase {
        Objid obj;
        const char *attr, *expected;
    };
    // "name" and "process model" stand outside the "attributes" block of the scenario but read
    // like attributes, and "name" does so on modules, links and the top alike.
    for (const TextCase &c :
         {TextCase{p, "label", "abcdefgh"}, TextCase{p, "name", "p"}, TextCase{p, "process model", "proc"},
          TextCase{PRIMC_OBJID_TOP, "name", "net"}, TextCase{id("s.ab"), "name", "ab"}}) {
        char buf[PRIMC_TEXT_SIZE];
        ASSERT_EQ(prim_ima_obj_attr_get(c.obj, c.attr, buf), -1) << c.attr;
        EXPECT_STREQ(buf, c.expected);
    }
    // A text longer than the array is cut and terminated inside it.
    struct {
        char text[PRIMC_TEXT_SIZE];
        char guard[16];
    } big;
    // The guard sits directly behind the text, since both are char arrays without padding between
    // them. Filling the whole struct with 'Z' makes a write past the text show up in guard[0], and
    // a missing terminator show up in strlen.
    std::memset(&big, 'Z', sizeof big);
    ASSERT_EQ(prim_ima_obj_attr_get(p, "long", big.text), -1);
    EXPECT_EQ(std::strlen(big.text), static_cast<size_t>(PRIMC_TEXT_SIZE - 1));
    EXPECT_EQ(big.guard[0], 'Z') << "nothing written past the array";
}

TEST_F(Topo, TextReadsCutToTheCallersBuffer) {
    const Objid p = id("s.a.p");
    struct Case {
        const char *attr;
        size_t size;
        int ok;
        const char *expected;
    };
    // The size counts the terminator: "label" with 5 gives four characters, and with 1 gives an
    // empty string that still succeeds. Size 0 has no room for a terminator and fails. "mode" is
    // an integer but has symbols, so it reads as "Fast", while the plain numbers, the toggle and
    // the compound have no text form, whatever the room.
    const Case cases[] = {
        {"label", 5, -1, "abcd"}, {"label", 1, -1, ""}, {"label", 0, 0, ""},    {"mode", 64, -1, "Fast"},
        {"mode", 3, -1, "Fa"},    {"name", 2, -1, "p"}, {"count", 64, 0, ""},   {"rate", 64, 0, ""},
        {"on", 64, 0, ""},        {"table", 64, 0, ""}, {"missing", 64, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " size " + std::to_string(c.size));
        // The buffer is larger than the biggest size in the table, 64, so buf[c.size] below stays
        // inside it.
        char buf[80];
        std::memset(buf, 'Z', sizeof buf);
        ASSERT_EQ(prim_ima_obj_attr_text_get(p, c.attr, buf, c.size), c.ok);
        if (c.ok) {
            EXPECT_STREQ(buf, c.expected);
        }
        // This runs for failed reads too. With size 0 it looks at buf[0], so it also shows that
        // not even a terminator was written.
        EXPECT_EQ(buf[c.size], 'Z') << "nothing written past size";
    }
}

TEST_F(Topo, SetThenGetFollowsTheAttributesType) {
    const Objid p = id("s.a.p");
    ASSERT_EQ(prim_ima_obj_attr_set(p, "rate", 4.25), -1);
    double d = 0.0;
    prim_ima_obj_attr_get(p, "rate", &d);
    EXPECT_EQ(d, 4.25);
    ASSERT_EQ(prim_ima_obj_attr_set(p, "count", 9), -1);
    EXPECT_EQ(get_int(p, "count"), 9);
    ASSERT_EQ(prim_ima_obj_attr_set(p, "label", "xyz"), -1);
    EXPECT_EQ(text(p, "label"), "xyz");
    ASSERT_EQ(prim_ima_obj_attr_set(p, "on", 5), -1);
    EXPECT_EQ(get_int(p, "on"), 1) << "a toggle holds 1 or 0";
    // The write passes the number and the text read gives the symbol: 1 is "Slow" in the fixture.
    // The next write, 42, has no symbol but is still accepted, so symbols do not limit the values
    // of an attribute.
    ASSERT_EQ(prim_ima_obj_attr_set(p, "mode", 1), -1);
    EXPECT_EQ(text(p, "mode"), "Slow");
    ASSERT_EQ(prim_ima_obj_attr_set(p, "mode", 42), -1);
    EXPECT_EQ(text(p, "mode"), "42") << "a value without a symbol reads as its number";
    // Both nodes come from the model "host", and a's count was set to 9 above. Reading 7 on b
    // shows that a write goes to the object and not to the shared model.
    EXPECT_EQ(get_int(id("s.b.p"), "count"), 7) << "other nodes keep their own copy";

    // The int is the id of the compound object. The same id after the refused write means the rows
    // can still be reached through the attribute.
    const int table = get_int(p, "table");
    EXPECT_EQ(prim_ima_obj_attr_set(p, "table", 3), 0) << "a compound is not replaced";
    EXPECT_EQ(get_int(p, "table"), table);
    EXPECT_EQ(prim_ima_obj_attr_set(p, "nope", 1), 0);
    EXPECT_EQ(prim_ima_obj_attr_exists(p, "nope"), 0) << "setting does not create";
    // The cast gives the null the type of a text value, so this exercises the text form of the
    // write.
    EXPECT_EQ(prim_ima_obj_attr_set(p, "label", static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(prim_ima_obj_attr_set(PRIMC_OBJID_INVALID, "count", 1), 0);
}

TEST_F(Topo, MissingObjectsAndAttributesAnswerZero) {
    int v = 77;
    // The last id is one past the end of the object list, the nearest index that must be refused.
    // PRIMC_OBJID_TOP_PARENT is what the top answers as its parent, but it is no object: it has no
    // attributes, no type and itself no parent.
    for (Objid bad : {PRIMC_OBJID_INVALID, PRIMC_OBJID_TOP_PARENT, static_cast<Objid>(objdb().objects.size())}) {
        EXPECT_EQ(prim_ima_obj_attr_get(bad, "name", &v), 0);
        EXPECT_EQ(prim_ima_obj_attr_exists(bad, "name"), 0);
        // Here -1 means that there is no such object, although the attribute calls use the same
        // number for success.
        EXPECT_EQ(prim_id_to_type(bad), -1);
        EXPECT_EQ(prim_topo_parent(bad), PRIMC_OBJID_INVALID);
        EXPECT_EQ(prim_topo_child_count(bad, 0), 0);
        EXPECT_EQ(prim_topo_assoc_count(bad, 1, PRIMC_OBJTYPE_STRM), 0);
    }
    const Objid p = id("s.a.p");
    EXPECT_EQ(prim_ima_obj_attr_get(p, "nope", &v), 0);
    EXPECT_EQ(prim_ima_obj_attr_get(p, nullptr, &v), 0);
    // v has been passed to the failed reads in the loop and to the two above, so this one check
    // covers them together.
    EXPECT_EQ(v, 77) << "a failed read leaves out alone";
    EXPECT_EQ(prim_ima_obj_attr_exists(p, "count"), -1);
    EXPECT_EQ(prim_ima_obj_attr_exists(p, "name"), -1);
    EXPECT_EQ(prim_ima_obj_attr_exists(p, nullptr), 0);
}

// A kept attribute name answers as the text form over objects that list
// the attribute at other positions, or not at all, and keeps the position
// of the last object that had it; a stale position is never read.
TEST_F(Topo, AKeptAttributeNameAnswersAsItsText) {
    // This test needs its own scenario, so the one loaded by SetUp is dropped. The modules p, r
    // and t put different numbers of attributes ahead of "count", whether taken as listed (0, 3
    // and 1) or sorted by name (0, 2 and 1). u has no "count" at all, and in t it is a text
    // instead of a number.
    objdb() = ObjDb{};
    load(R"({"name": "net", "attributes": {"count": 1},
      "node_models": {"host": {"modules": [
        {"name": "p", "process model": "proc", "attributes": {"count": 7, "rate": 2.5}},
        {"name": "r", "process model": "proc", "attributes": {"alpha": "x", "beta": 2, "rate": 1, "count": 8}},
        {"name": "t", "process model": "proc", "attributes": {"abc": 1, "count": "text"}},
        {"name": "u", "process model": "proc", "attributes": {"label": "y"}}]}},
      "nodes": [{"name": "a", "model": "host"}, {"name": "b", "model": "host"}]})");
    struct Step {
        const char *object;
        int set;  // 1: write `value`, 0: read
        double value;
    };
    // The order matters. Going from a.p to b.p keeps the position, since both come from one module
    // of the model. Going on to a.r makes the kept position stale. a.u lacks "count", a.x is no
    // object, and "" stands for the top. Coming back to a.p or b.p after those shows that the name
    // recovers. Writes stay in the database, so later steps and later names see them.
    static const Step steps[] = {
        {"a.p", 0, 0}, {"b.p", 1, 9}, {"a.r", 0, 0}, {"b.r", 1, 3}, {"b.r", 0, 0},   {"a.u", 0, 0},
        {"a.p", 0, 0}, {"a.t", 0, 0}, {"a.t", 1, 4}, {"", 0, 0},    {"", 1, 2.5},    {"a.r", 0, 0},
        {"b.p", 0, 0}, {"a.x", 0, 0}, {"b.p", 1, 0}, {"b.p", 0, 0}, {"a.p", 1, 1.5}, {"a.p", 0, 0},
    };
    std::vector<int> positions;
    for (const char *name : {"count", "rate", "label", "name", "nope"}) {
        // A fresh kept name per round starts without a position, which the checks below expect as
        // index -1. No object has "nope", so its index has to stay -1 through the whole sequence.
        PrimT_Attr_Name kept = PRIM_ATTR_NAME(name);
        int last_position = -1;
        for (const Step &st : steps) {
            SCOPED_TRACE(std::string(name) + " of " + st.object);
            const Objid obj = st.object[0] ? id(st.object) : PRIMC_OBJID_TOP;
            if (st.set) {
                // The text form writes first; the kept form then writes the
                // same value again and must answer the same.
                const int by_text = prim_ima_obj_attr_set(obj, name, st.value);
                EXPECT_EQ(prim_ima_obj_attr_set(obj, &kept, st.value), by_text);
            } else {
                // Both values of a pair start equal, so when both reads fail the comparison still
                // holds, and it breaks if just one form writes on failure. The double and the int
                // reads are checked apart because the outcome can depend on the type asked for.
                double by_text = -1, by_kept = -1;
                int i_text = -1, i_kept = -1;
                EXPECT_EQ(prim_ima_obj_attr_get(obj, &kept, &by_kept), prim_ima_obj_attr_get(obj, name, &by_text));
                EXPECT_EQ(by_kept, by_text);
                EXPECT_EQ(prim_ima_obj_attr_get(obj, &kept, &i_kept), prim_ima_obj_attr_get(obj, name, &i_text));
                EXPECT_EQ(i_kept, i_text);
            }
            // The null check is for a.x, which resolves to no object. "name" is left out of the
            // search because it is expected to be answered without a position in the attribute
            // list, so its index stays -1.
            const Object *o = objdb().obj(obj);
            const Attr *a = o && std::strcmp(name, "name") != 0 ? o->find_attr(name) : nullptr;
            // The position is the distance from the start of the object's attribute array. When
            // the attribute is absent, last_position keeps its old value, which is what kept.index
            // is expected to do as well.
            if (a) last_position = static_cast<int>(a - o->attrs.data());
            EXPECT_EQ(kept.index, last_position);
            if (std::strcmp(name, "count") == 0) positions.push_back(last_position);
        }
    }
    // std::unique drops just neighbouring duplicates, so the list has to be sorted first: 0, 2, 0,
    // 1 becomes 0, 0, 1, 2 and leaves three values. The first step reads a.p, which has "count",
    // so the start value -1 is not among them. With fewer positions the steps above would not
    // exercise a stale index.
    std::sort(positions.begin(), positions.end());
    EXPECT_GE(std::unique(positions.begin(), positions.end()) - positions.begin(), 3)
        << "the objects list \"count\" at three positions at least";
    // The kept form's own writes land each on its object.
    PrimT_Attr_Name count = PRIM_ATTR_NAME("count");
    // In the steps above the text form had already stored the value, so a kept write that did
    // nothing would go unnoticed. Here the kept form writes alone, moving between modules with
    // different positions. The three values differ and are read back by text after the last write,
    // so one that landed on the wrong object or attribute shows.
    ASSERT_EQ(prim_ima_obj_attr_set(id("a.r"), &count, 41), -1);
    ASSERT_EQ(prim_ima_obj_attr_set(id("a.p"), &count, 42), -1);
    ASSERT_EQ(prim_ima_obj_attr_set(id("b.r"), &count, 43), -1);
    int values[3] = {};
    EXPECT_EQ(prim_ima_obj_attr_get(id("a.r"), "count", &values[0]), -1);
    EXPECT_EQ(prim_ima_obj_attr_get(id("a.p"), "count", &values[1]), -1);
    EXPECT_EQ(prim_ima_obj_attr_get(id("b.r"), "count", &values[2]), -1);
    EXPECT_EQ(values[0], 41);
    EXPECT_EQ(values[1], 42);
    EXPECT_EQ(values[2], 43);
}

TEST_F(Topo, SimulationAttributeConversions) {
    struct Case {
        // For the attribute calls, ok is -1 or 0. The number and text columns are compared just
        // for reads that succeed, so in failing rows they are fillers.
        const char *name;
        int type;
        int ok;
        double number;  // double and integer reads
        const char *text;
    };
    // An integer reads as double, integer and toggle, where 12 gives 1, but as a string just when
    // it has symbols. "Unnamed Proto" has symbols but none for 3, so its string is "3". A
    // fractional double reads as a double alone. The text "Enabled" also counts as toggle 1, while
    // "hello" does not. net_name, duration and seed are not in the fixture's attributes and still
    // answer, the last two with 100 and 1.
    const Case cases[] = {
        {"Count", PRIMC_SIM_ATTR_DOUBLE, -1, 12.0, ""},
        {"Count", PRIMC_SIM_ATTR_INTEGER, -1, 12, ""},
        {"Count", PRIMC_SIM_ATTR_TOGGLE, -1, 1, ""},
        {"Count", PRIMC_SIM_ATTR_STRING, 0, 0, ""},
        {"Ratio", PRIMC_SIM_ATTR_DOUBLE, -1, 0.75, ""},
        {"Ratio", PRIMC_SIM_ATTR_INTEGER, 0, 0, ""},
        {"Ratio", PRIMC_SIM_ATTR_TOGGLE, 0, 0, ""},
        {"Proto", PRIMC_SIM_ATTR_INTEGER, -1, 1, ""},
        {"Proto", PRIMC_SIM_ATTR_STRING, -1, 0, "RIP"},
        {"Proto", PRIMC_SIM_ATTR_DOUBLE, -1, 1.0, ""},
        {"Unnamed Proto", PRIMC_SIM_ATTR_STRING, -1, 0, "3"},
        {"Flag", PRIMC_SIM_ATTR_TOGGLE, -1, 0, ""},
        {"Flag", PRIMC_SIM_ATTR_INTEGER, -1, 0, ""},
        {"Flag", PRIMC_SIM_ATTR_STRING, 0, 0, ""},
        {"ARP Sim Efficiency", PRIMC_SIM_ATTR_TOGGLE, -1, 1, ""},
        {"ARP Sim Efficiency", PRIMC_SIM_ATTR_STRING, -1, 0, "Enabled"},
        {"ARP Sim Efficiency", PRIMC_SIM_ATTR_INTEGER, 0, 0, ""},
        {"Label", PRIMC_SIM_ATTR_TOGGLE, 0, 0, ""},
        {"net_name", PRIMC_SIM_ATTR_STRING, -1, 0, "net"},
        {"duration", PRIMC_SIM_ATTR_DOUBLE, -1, 100.0, ""},
        {"seed", PRIMC_SIM_ATTR_INTEGER, -1, 1, ""},
        {"missing", PRIMC_SIM_ATTR_DOUBLE, 0, 0, ""},
        {"Count", 7, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as type " + std::to_string(c.type));
        double d = 0.0;
        int i = 0;
        char text[PRIMC_TEXT_SIZE] = "";
        // The out pointer has to match the type asked for, so each kind of read gets its own
        // variable. The last branch serves integers and toggles, and also the unknown type 7,
        // which must fail.
        if (c.type == PRIMC_SIM_ATTR_DOUBLE) {
            ASSERT_EQ(prim_ima_sim_attr_get(c.type, c.name, &d), c.ok);
            if (c.ok) {
                EXPECT_EQ(d, c.number);
            }
        } else if (c.type == PRIMC_SIM_ATTR_STRING) {
            ASSERT_EQ(prim_ima_sim_attr_get(c.type, c.name, text), c.ok);
            if (c.ok) {
                EXPECT_STREQ(text, c.text);
            }
        } else {
            ASSERT_EQ(prim_ima_sim_attr_get(c.type, c.name, &i), c.ok);
            if (c.ok) {
                EXPECT_EQ(i, static_cast<int>(c.number));
            }
        }
    }
    // Three characters leave room for two of "hello" and the terminator. A number without symbols
    // has no text form here either, and names are matched with their case, so "flag" is not
    // "Flag".
    char small[3];
    ASSERT_EQ(prim_ima_sim_attr_text_get("Label", small, sizeof small), -1);
    EXPECT_STREQ(small, "he");
    EXPECT_EQ(prim_ima_sim_attr_text_get("Ratio", small, sizeof small), 0);
    EXPECT_EQ(prim_ima_sim_attr_exists("Flag"), -1);
    EXPECT_EQ(prim_ima_sim_attr_exists("flag"), 0);
}

TEST_F(Topo, CompoundRowsAndNestedCompoundsWalkBackToTheirHolder) {
    const Objid p = id("s.a.p");
    // Reading a compound attribute gives the id of a compound object, whose parent is the object
    // holding the attribute. The rows are children of that compound and carry the inner
    // attributes, so a nested compound adds two levels: the compound and its row.
    const Objid table = get_int(p, "table");
    EXPECT_EQ(prim_id_to_type(table), PRIMC_OBJTYPE_COMPOUND);
    EXPECT_EQ(prim_topo_parent(table), p);
    ASSERT_EQ(prim_topo_child_count(table, PRIMC_OBJTYPE_COMPOUND_ROW), 2);
    const Objid row0 = prim_topo_child(table, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
    const Objid row1 = prim_topo_child(table, PRIMC_OBJTYPE_COMPOUND_ROW, 1);
    EXPECT_EQ(get_int(row1, "x"), 4);
    EXPECT_EQ(prim_id_from_name(table, PRIMC_OBJTYPE_COMPOUND_ROW, "1"), row1) << "rows are named by position";

    const Objid sub = get_int(row0, "sub");
    ASSERT_EQ(prim_topo_child_count(sub, PRIMC_OBJTYPE_COMPOUND_ROW), 2);
    const Objid leaf = prim_topo_child(sub, PRIMC_OBJTYPE_COMPOUND_ROW, 1);
    EXPECT_EQ(get_int(leaf, "y"), 3);
    std::vector<Objid> walk;
    // The walk ends at the id that the top answers as its parent. From the leaf it passes row,
    // compound, row, compound, then the module, the node, the subnet and the top.
    for (Objid o = leaf; o != PRIMC_OBJID_TOP_PARENT; o = prim_topo_parent(o)) walk.push_back(o);
    EXPECT_EQ(walk, (std::vector<Objid>{leaf, sub, row0, table, p, id("s.a"), id("s"), PRIMC_OBJID_TOP}));
    // In a hierarchical name a compound goes by its attribute's name and a row by its position.
    // The name of the top is left out, though the top alone is called "net".
    EXPECT_EQ(obj_hname(leaf), "s.a.p.table.0.sub.1");

    // "sub" of the second row is written as an empty list and "empty" has no value at all. Both
    // must still yield a compound object, with zero children.
    EXPECT_EQ(prim_topo_child_count(get_int(row1, "sub"), PRIMC_OBJTYPE_ANY), 0);
    const Objid empty = get_int(p, "empty");
    EXPECT_EQ(prim_id_to_type(empty), PRIMC_OBJTYPE_COMPOUND) << "a compound without rows still reads";
    EXPECT_EQ(prim_topo_child_count(empty, PRIMC_OBJTYPE_ANY), 0);

    // Point-to-point channels: rows of their own types, the link's rate.
    const Objid txc = get_int(id("s.a.tx"), "channel");
    ASSERT_EQ(prim_topo_child_count(txc, PRIMC_OBJTYPE_PT_TX_CHANNEL), 1);
    EXPECT_EQ(prim_topo_child_count(txc, PRIMC_OBJTYPE_COMPOUND_ROW), 0);
    double rate = 0.0;
    ASSERT_EQ(prim_ima_obj_attr_get(prim_topo_child(txc, PRIMC_OBJTYPE_PT_TX_CHANNEL, 0), "data rate", &rate), -1);
    EXPECT_EQ(rate, 1000.0);
    EXPECT_EQ(prim_topo_child_count(get_int(id("s.a.rx"), "channel"), PRIMC_OBJTYPE_PT_RX_CHANNEL), 1);
}

TEST_F(Topo, IdsNamesParentsAndChildren) {
    struct Case {
        Objid parent;
        int type;
        const char *name;
        Objid expected;
    };
    const Objid a = id("s.a");
    // The type narrows the search: "s" is a subnet, so looking for a node of that name fails. The
    // top can be found by its own name under PRIMC_OBJID_TOP_PARENT. The last row, a lookup under
    // the invalid id, is the behaviour the helper id() relies on for names with a missing part.
    const Case cases[] = {
        {PRIMC_OBJID_TOP, PRIMC_OBJTYPE_SUBNET, "s", id("s")},
        {PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, "s", PRIMC_OBJID_INVALID},
        {id("s"), PRIMC_OBJTYPE_ANY, "b", id("s.b")},
        {id("s"), PRIMC_OBJTYPE_LINK_SIMPLEX, "bc", id("s.bc")},
        {a, PRIMC_OBJTYPE_QUEUE, "q", id("s.a.q")},
        {a, PRIMC_OBJTYPE_PROCESSOR, "q", PRIMC_OBJID_INVALID},
        {a, PRIMC_OBJTYPE_STRM, "p_tx", id("s.a.p_tx")},
        {a, PRIMC_OBJTYPE_ANY, "nope", PRIMC_OBJID_INVALID},
        {PRIMC_OBJID_TOP_PARENT, PRIMC_OBJTYPE_SUBNET, "net", PRIMC_OBJID_TOP},
        {PRIMC_OBJID_INVALID, PRIMC_OBJTYPE_ANY, "s", PRIMC_OBJID_INVALID},
    };
    for (const Case &c : cases) EXPECT_EQ(prim_id_from_name(c.parent, c.type, c.name), c.expected) << c.name;
    EXPECT_EQ(prim_id_from_name(a, 0, nullptr), PRIMC_OBJID_INVALID);
    // The expected ids come from id(), which uses the function under test, so a stream that cannot
    // be found would compare as invalid on both sides and pass. This rules that out for p_tx.
    ASSERT_NE(id("s.a.p_tx"), PRIMC_OBJID_INVALID);

    EXPECT_EQ(obj_hname(PRIMC_OBJID_TOP), "net");
    EXPECT_EQ(obj_hname(id("s.c.rx2")), "s.c.rx2");
    EXPECT_EQ(obj_hname(PRIMC_OBJID_INVALID), "");
    EXPECT_EQ(prim_id_to_type(PRIMC_OBJID_TOP), PRIMC_OBJTYPE_SUBNET);
    EXPECT_EQ(prim_id_to_type(id("s.a.tx2")), PRIMC_OBJTYPE_PT_TX);
    EXPECT_EQ(prim_id_to_type(id("s.ab")), PRIMC_OBJTYPE_LINK_DUPLEX);
    EXPECT_EQ(prim_topo_parent(PRIMC_OBJID_TOP), PRIMC_OBJID_TOP_PARENT);
    EXPECT_EQ(prim_topo_parent(id("s.a.p")), a);

    EXPECT_EQ(prim_topo_child_count(a, PRIMC_OBJTYPE_ANY), 13) << "six modules and seven streams";
    EXPECT_EQ(prim_topo_child_count(a, PRIMC_OBJTYPE_STRM), 7);
    EXPECT_EQ(prim_topo_child_count(a, PRIMC_OBJTYPE_PT_TX), 2);
    // The index counts among the children of the type asked for, starting at 0. tx2 is index 1 of
    // the transmitters although it is the fifth module in the list. An index equal to the count,
    // or a negative one, gives PRIMC_OBJID_INVALID.
    EXPECT_EQ(prim_topo_child(a, PRIMC_OBJTYPE_ANY, 0), id("s.a.p"));
    EXPECT_EQ(prim_topo_child(a, PRIMC_OBJTYPE_PT_TX, 1), id("s.a.tx2"));
    EXPECT_EQ(prim_topo_child(a, PRIMC_OBJTYPE_PT_TX, 2), PRIMC_OBJID_INVALID);
    EXPECT_EQ(prim_topo_child(a, PRIMC_OBJTYPE_ANY, 13), PRIMC_OBJID_INVALID);
    EXPECT_EQ(prim_topo_child(a, PRIMC_OBJTYPE_ANY, -1), PRIMC_OBJID_INVALID);
    EXPECT_EQ(prim_topo_child(id("s"), PRIMC_OBJTYPE_NODE, 2), id("s.c"));
}

struct AssocCase {
    // One query and its full answer. dir is 1 for outgoing and 0 for incoming, seen from obj. The
    // order of expected matters, since the helper compares index by index.
    const char *obj;
    int dir, type;
    std::vector<std::string> expected;
};

struct ConnectCase {
    // The same layout for a pair of objects. Swapping from and to is a different query, and the
    // order of expected counts here too.
    const char *from, *to;
    int type;
    std::vector<std::string> expected;
};

const std::vector<AssocCase> &assoc_cases() {
    // The fixture lists its streams out of order so that sorting shows: p's outgoing ones are
    // listed as p_q0, p_tx, p_q1, p_tx2 with source indexes 2, 1, 0, 3, so p_q1 has to come first.
    // p feeds q through two streams, yet q appears once as a neighbour. A duplex link names both
    // nodes in either direction, a simplex link its sender for 0 and its receiver for 1. A
    // direction of 2 matches nothing.
    static const std::vector<AssocCase> cases = {
        // module + streams: outgoing by src stream, incoming by dest stream
        {"s.a.p", 1, PRIMC_OBJTYPE_STRM, {"s.a.p_q1", "s.a.p_tx", "s.a.p_q0", "s.a.p_tx2"}},
        {"s.a.p", 0, PRIMC_OBJTYPE_STRM, {"s.a.rx_p", "s.a.q_p"}},
        {"s.a.q", 0, PRIMC_OBJTYPE_STRM, {"s.a.p_q1", "s.a.p_q0", "s.a.rx2_q"}},
        {"s.a.tx", 1, PRIMC_OBJTYPE_STRM, {}},
        // module + module type: the modules at the other ends, each once
        {"s.a.p", 1, PRIMC_OBJTYPE_QUEUE, {"s.a.q"}},
        {"s.a.p", 1, PRIMC_OBJTYPE_PT_TX, {"s.a.tx", "s.a.tx2"}},
        {"s.a.p", 1, PRIMC_OBJTYPE_PROCESSOR, {}},
        {"s.a.p", 0, PRIMC_OBJTYPE_PT_RX, {"s.a.rx"}},
        {"s.a.p", 0, PRIMC_OBJTYPE_QUEUE, {"s.a.q"}},
        {"s.a.q", 0, PRIMC_OBJTYPE_PROCESSOR, {"s.a.p"}},
        {"s.a.q", 0, PRIMC_OBJTYPE_PT_RX, {"s.a.rx2"}},
        {"s.a.rx", 1, PRIMC_OBJTYPE_PROCESSOR, {"s.a.p"}},
        // stream ends
        {"s.a.p_tx", 0, PRIMC_OBJTYPE_STRM_END_MODULE, {"s.a.p"}},
        {"s.a.p_tx", 1, PRIMC_OBJTYPE_STRM_END_MODULE, {"s.a.tx"}},
        {"s.a.p_tx", 1, PRIMC_OBJTYPE_PT_TX_MARK, {"s.a.tx"}},
        {"s.a.p_tx", 0, PRIMC_OBJTYPE_PT_TX_MARK, {}},
        {"s.a.p_q0", 1, PRIMC_OBJTYPE_PT_TX_MARK, {}},
        {"s.a.p_tx", 1, PRIMC_OBJTYPE_PT_TX, {"s.a.tx"}},
        {"s.a.p_tx", 0, PRIMC_OBJTYPE_PROCESSOR, {"s.a.p"}},
        {"s.a.p_tx", 1, PRIMC_OBJTYPE_PROCESSOR, {}},
        // transceivers and their links
        {"s.a.tx", 1, PRIMC_OBJTYPE_LINK, {"s.ab"}},
        {"s.a.tx", 0, PRIMC_OBJTYPE_LINK, {}},
        {"s.a.rx", 0, PRIMC_OBJTYPE_LINK, {"s.ab"}},
        {"s.a.rx", 1, PRIMC_OBJTYPE_LINK, {}},
        {"s.b.tx2", 1, PRIMC_OBJTYPE_LINK, {"s.bc"}},
        {"s.a.tx2", 1, PRIMC_OBJTYPE_LINK, {}},
        {"s.c.rx2", 0, PRIMC_OBJTYPE_LINK, {"s.bc"}},
        // links: nodes, transmitters and receivers in "ends" order
        {"s.ab", 0, PRIMC_OBJTYPE_NODE, {"s.b", "s.a"}},
        {"s.ab", 1, PRIMC_OBJTYPE_NODE, {"s.b", "s.a"}},
        {"s.bc", 0, PRIMC_OBJTYPE_NODE, {"s.b"}},
        {"s.bc", 1, PRIMC_OBJTYPE_NODE, {"s.c"}},
        {"s.ab", 0, PRIMC_OBJTYPE_PT_TX, {"s.b.tx", "s.a.tx"}},
        {"s.ab", 1, PRIMC_OBJTYPE_PT_RX, {"s.b.rx", "s.a.rx"}},
        {"s.bc", 1, PRIMC_OBJTYPE_PT_RX, {"s.c.rx2"}},
        {"s.ab", 0, PRIMC_OBJTYPE_PT_RX, {}},
        // nodes: links and neighbours
        {"s.a", 1, PRIMC_OBJTYPE_LINK, {"s.ab"}},
        {"s.b", 1, PRIMC_OBJTYPE_LINK, {"s.ab", "s.bc"}},
        {"s.b", 0, PRIMC_OBJTYPE_LINK, {"s.ab"}},
        {"s.c", 1, PRIMC_OBJTYPE_LINK, {}},
        {"s.c", 0, PRIMC_OBJTYPE_LINK, {"s.bc"}},
        {"s.a", 1, PRIMC_OBJTYPE_NODE, {"s.b"}},
        {"s.a", 0, PRIMC_OBJTYPE_NODE, {"s.b"}},
        {"s.b", 1, PRIMC_OBJTYPE_NODE, {"s.a", "s.c"}},
        {"s.b", 0, PRIMC_OBJTYPE_NODE, {"s.a"}},
        {"s.c", 0, PRIMC_OBJTYPE_NODE, {"s.b"}},
        {"s.c", 1, PRIMC_OBJTYPE_NODE, {}},
        // nothing else associates
        {"s.a.p", 2, PRIMC_OBJTYPE_STRM, {}},
        {"s.a.p", 1, PRIMC_OBJTYPE_NODE, {}},
        {"s", 1, PRIMC_OBJTYPE_NODE, {}},
    };
    return cases;
}

// Checks every association of the list against the loaded database.
void check_assocs(const std::vector<AssocCase> &cases) {
    for (const AssocCase &c : cases) {
        SCOPED_TRACE(std::string(c.obj) + " dir " + std::to_string(c.dir) + " type " + std::to_string(c.type));
        const Objid obj = Topo::id(c.obj);
        // A misspelt name would otherwise pass each case that expects an empty answer, because an
        // invalid id has no associations.
        ASSERT_NE(obj, PRIMC_OBJID_INVALID);
        const std::vector<Objid> expected = Topo::ids(c.expected);
        ASSERT_EQ(prim_topo_assoc_count(obj, c.dir, c.type), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            // PRIMC_OBJID_INVALID is also the answer for a missing association, so an expected
            // name that does not resolve has to fail here instead of matching it.
            ASSERT_NE(expected[i], PRIMC_OBJID_INVALID) << c.expected[i];
            EXPECT_EQ(prim_topo_assoc(obj, c.dir, c.type, static_cast<int>(i)), expected[i]) << i;
        }
        // The first index past the end and -1 must both be refused. This also covers cases with an
        // empty list, where index 0 is already past the end.
        EXPECT_EQ(prim_topo_assoc(obj, c.dir, c.type, static_cast<int>(expected.size())), PRIMC_OBJID_INVALID);
        EXPECT_EQ(prim_topo_assoc(obj, c.dir, c.type, -1), PRIMC_OBJID_INVALID);
    }
}

// Checks every connection of the list against the loaded database.
void check_connects(const std::vector<ConnectCase> &cases) {
    for (const ConnectCase &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " type " + std::to_string(c.type));
        const Objid from = Topo::id(c.from), to = Topo::id(c.to);
        const std::vector<Objid> expected = Topo::ids(c.expected);
        // A wrong count leaves the helper at once, so the remaining cases of the list are not
        // checked. SCOPED_TRACE names the case that stopped it.
        ASSERT_EQ(prim_topo_connect_count(from, to, c.type), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_NE(expected[i], PRIMC_OBJID_INVALID) << c.expected[i];
            EXPECT_EQ(prim_topo_connect(from, to, c.type, static_cast<int>(i)), expected[i]) << i;
        }
        EXPECT_EQ(prim_topo_connect(from, to, c.type, static_cast<int>(expected.size())), PRIMC_OBJID_INVALID);
        EXPECT_EQ(prim_topo_connect(from, to, c.type, -1), PRIMC_OBJID_INVALID);
    }
}

TEST_F(Topo, Associations) { check_assocs(assoc_cases()); }

TEST_F(Topo, AssociationsFollowAReloadOfTheSameShape) {
    // The same objects with ab turned into a simplex link from a to b: the
    // indexes built for the first load must not answer for the second.
    ASSERT_EQ(prim_topo_assoc_count(id("s.a"), 0, PRIMC_OBJTYPE_NODE), 1);
    const size_t n = objdb().objects.size();
    load(fixture("simplex", R"([{"node": "a", "transmitter": "tx"}, {"node": "b", "receiver": "rx"}])"));
    // Equal object counts make the second load look like the first by size, so a stale index could
    // not be noticed from the size alone.
    ASSERT_EQ(objdb().objects.size(), n);
    // a now just transmits on ab, so no node reaches it, and b's tx is no longer on a link. With
    // bc there are now two simplex links.
    EXPECT_EQ(prim_topo_assoc_count(id("s.a"), 0, PRIMC_OBJTYPE_NODE), 0);
    EXPECT_EQ(prim_topo_assoc(id("s.ab"), 0, PRIMC_OBJTYPE_NODE, 0), id("s.a"));
    EXPECT_EQ(prim_topo_assoc_count(id("s.b.tx"), 1, PRIMC_OBJTYPE_LINK), 0);
    EXPECT_EQ(prim_topo_object_count(PRIMC_OBJTYPE_LINK_SIMPLEX), 2);
}

TEST_F(Topo, ConnectionsBetweenTwoModules) {
    // PRIMC_OBJTYPE_STRM takes streams from the first module to the second, ordered by source
    // index: p_q1 has 0 and p_q0 has 2. PRIMC_OBJTYPE_ANY_STRM appends those running the other
    // way, which is why swapping p and q changes the order of the answer. Modules of different
    // nodes share no stream, and a node in place of a module gives nothing.
    check_connects({
        {"s.a.p", "s.a.q", PRIMC_OBJTYPE_STRM, {"s.a.p_q1", "s.a.p_q0"}},
        {"s.a.q", "s.a.p", PRIMC_OBJTYPE_STRM, {"s.a.q_p"}},
        {"s.a.p", "s.a.q", PRIMC_OBJTYPE_ANY_STRM, {"s.a.p_q1", "s.a.p_q0", "s.a.q_p"}},
        {"s.a.q", "s.a.p", PRIMC_OBJTYPE_ANY_STRM, {"s.a.q_p", "s.a.p_q1", "s.a.p_q0"}},
        {"s.a.p", "s.a.rx", PRIMC_OBJTYPE_STRM, {}},
        {"s.a.p", "s.a.rx", PRIMC_OBJTYPE_ANY_STRM, {"s.a.rx_p"}},
        {"s.a.p", "s.b.q", PRIMC_OBJTYPE_ANY_STRM, {}},
        {"s.a.p", "s.a.q", PRIMC_OBJTYPE_NODE, {}},
        {"s.a", "s.a.q", PRIMC_OBJTYPE_STRM, {}},
    });
}

// Nodes x, y and z of one model with three pairs of transceivers. Links in
// id order: d1 duplex x-y, s1 simplex y -> x, d2 duplex (ends y then x),
// s2 simplex x -> z.
const char *kParallelLinks = R"({"name": "net",
  "node_models": {"n": {"modules": [
    {"name": "tx1", "kind": "pt_tx"}, {"name": "rx1", "kind": "pt_rx"},
    {"name": "tx2", "kind": "pt_tx"}, {"name": "rx2", "kind": "pt_rx"},
    {"name": "tx3", "kind": "pt_tx"}, {"name": "rx3", "kind": "pt_rx"}]}},
  "nodes": [{"name": "x", "model": "n"}, {"name": "y", "model": "n"}, {"name": "z", "model": "n"}],
  "links": [
    {"name": "d1", "kind": "duplex", "ends": [{"node": "x", "transmitter": "tx1", "receiver": "rx1"},
                                              {"node": "y", "transmitter": "tx1", "receiver": "rx1"}]},
    {"name": "s1", "kind": "simplex", "ends": [{"node": "y", "transmitter": "tx3"}, {"node": "x", "receiver": "rx3"}]},
    {"name": "d2", "kind": "duplex", "ends": [{"node": "y", "transmitter": "tx2", "receiver": "rx2"},
                                              {"node": "x", "transmitter": "tx2", "receiver": "rx2"}]},
    {"name": "s2", "kind": "simplex", "ends": [{"node": "x", "transmitter": "tx3"}, {"node": "z", "receiver": "rx3"}]}]})";

// Type 45 between two nodes: the links on which the first node's
// transmitter reaches the second node's receiver, in link order.
TEST_F(Topo, LinksFromOneNodeToAnother) {
    // ab holds both a transmitter and a receiver of a, but a node is not linked to itself, so a to
    // a is empty.
    check_connects({
        {"s.a", "s.b", PRIMC_OBJTYPE_LINK, {"s.ab"}},  // duplex: both ways
        {"s.b", "s.a", PRIMC_OBJTYPE_LINK, {"s.ab"}},
        {"s.b", "s.c", PRIMC_OBJTYPE_LINK, {"s.bc"}},  // simplex: one way only
        {"s.c", "s.b", PRIMC_OBJTYPE_LINK, {}},
        {"s.a", "s.c", PRIMC_OBJTYPE_LINK, {}},
        {"s.a", "s.a", PRIMC_OBJTYPE_LINK, {}},
        {"s.a.tx", "s.b.rx", PRIMC_OBJTYPE_LINK, {}},  // modules are not nodes
    });
    // The new scenario replaces the fixture, so names are resolved again inside the helpers.
    load(kParallelLinks);
    // Between x and y the simplex s1 counts just from y to x, and it stands between d1 and d2
    // because of link order. d2 lists y first, which makes no difference to whether it is found
    // from x.
    check_connects({
        {"x", "y", PRIMC_OBJTYPE_LINK, {"d1", "d2"}},
        {"y", "x", PRIMC_OBJTYPE_LINK, {"d1", "s1", "d2"}},
        {"x", "z", PRIMC_OBJTYPE_LINK, {"s2"}},
        {"z", "x", PRIMC_OBJTYPE_LINK, {}},
        {"y", "z", PRIMC_OBJTYPE_LINK, {}},
        {"x", "y", PRIMC_OBJTYPE_STRM, {}},
    });
    // Links are listed one by one, but a neighbour appears once: x reaches y over both d1 and d2,
    // and the node list is still y, z.
    check_assocs({
        {"x", 1, PRIMC_OBJTYPE_LINK, {"d1", "d2", "s2"}},
        {"x", 0, PRIMC_OBJTYPE_LINK, {"d1", "s1", "d2"}},
        {"x", 1, PRIMC_OBJTYPE_NODE, {"y", "z"}},
        {"y", 0, PRIMC_OBJTYPE_NODE, {"x"}},
    });
}

// A bus with five taps: n1 transmits and receives, n2 only receives, n3
// only transmits, with two transmitters; n4's bus transceivers are on no
// bus.
const char *kBus = R"({"name": "net",
  "node_models": {"n": {"modules": [{"name": "btx", "kind": "bus_tx"}, {"name": "brx", "kind": "bus_rx"},
                                    {"name": "btx2", "kind": "bus_tx"}]}},
  "subnets": [{"name": "s",
    "nodes": [{"name": "n1", "model": "n"}, {"name": "n2", "model": "n"}, {"name": "n3", "model": "n"},
              {"name": "n4", "model": "n"}],
    "links": [{"name": "B", "kind": "bus", "attributes": {"data rate": 1e7},
               "taps": [{"node": "n1", "module": "btx"}, {"node": "n1", "module": "brx"},
                        {"node": "n2", "module": "brx"}, {"node": "n3", "module": "btx"},
                        {"node": "n3", "module": "btx2"}]}]}]})";

TEST_F(Topo, ABusJoinsEachTransmittingNodeToEveryOtherReceivingNode) {
    load(kBus);
    const Objid bus = id("s.B");
    EXPECT_EQ(prim_id_to_type(bus), PRIMC_OBJTYPE_LINK_BUS);
    EXPECT_EQ(prim_topo_parent(bus), id("s"));
    ASSERT_EQ(prim_topo_child_count(bus, PRIMC_OBJTYPE_BUS_TAP), 5);
    // The scenario gives taps no names; the load forms them from the position, tap_0 to tap_4.
    for (int t = 0; t < 5; ++t) {
        const Objid tap = prim_topo_child(bus, PRIMC_OBJTYPE_BUS_TAP, t);
        EXPECT_EQ(prim_id_to_type(tap), PRIMC_OBJTYPE_BUS_TAP);
        EXPECT_EQ(tap, id("s.B.tap_" + std::to_string(t))) << "taps are named by position";
    }
    double rate = 0.0;
    EXPECT_EQ(prim_ima_obj_attr_get(bus, "data rate", &rate), -1);
    EXPECT_EQ(rate, 1e7);
    EXPECT_EQ(prim_ima_obj_attr_exists(bus, "end 0 transmitter"), 0) << "a bus has taps, not ends";
    EXPECT_EQ(prim_topo_object_count(PRIMC_OBJTYPE_LINK_BUS), 1);
    // The general link type also covers a bus, so the bus is the first and sole link found.
    EXPECT_EQ(prim_topo_object(PRIMC_OBJTYPE_LINK, 0), bus);

    // The neighbours follow from the taps: n1 and n3 transmit, n1 and n2 receive. From n1 that
    // leaves n2, since n1 itself is skipped, and from n3 it gives n1 and n2. The two transmitters
    // of n3 do not list it twice among the bus's nodes, though both appear when transmitters are
    // asked for.
    check_assocs({
        // nodes: neighbours and links (a node does not reach itself)
        {"s.n1", 1, PRIMC_OBJTYPE_NODE, {"s.n2"}},
        {"s.n1", 0, PRIMC_OBJTYPE_NODE, {"s.n3"}},
        {"s.n2", 0, PRIMC_OBJTYPE_NODE, {"s.n1", "s.n3"}},
        {"s.n2", 1, PRIMC_OBJTYPE_NODE, {}},
        {"s.n3", 1, PRIMC_OBJTYPE_NODE, {"s.n1", "s.n2"}},
        {"s.n4", 1, PRIMC_OBJTYPE_NODE, {}},
        {"s.n1", 1, PRIMC_OBJTYPE_LINK, {"s.B"}},
        {"s.n1", 0, PRIMC_OBJTYPE_LINK, {"s.B"}},
        {"s.n2", 1, PRIMC_OBJTYPE_LINK, {}},
        {"s.n3", 0, PRIMC_OBJTYPE_LINK, {}},
        // the bus: the nodes of its transmitters and receivers, the transceivers
        {"s.B", 0, PRIMC_OBJTYPE_NODE, {"s.n1", "s.n3"}},  // each node once
        {"s.B", 1, PRIMC_OBJTYPE_NODE, {"s.n1", "s.n2"}},
        {"s.B", 0, PRIMC_OBJTYPE_BUS_TX, {"s.n1.btx", "s.n3.btx", "s.n3.btx2"}},
        {"s.B", 1, PRIMC_OBJTYPE_BUS_RX, {"s.n1.brx", "s.n2.brx"}},
        {"s.B", 0, PRIMC_OBJTYPE_PT_TX, {}},
        {"s.B", 1, PRIMC_OBJTYPE_BUS_TX, {}},
        // transceivers and their bus
        {"s.n1.btx", 1, PRIMC_OBJTYPE_LINK, {"s.B"}},
        {"s.n2.brx", 0, PRIMC_OBJTYPE_LINK, {"s.B"}},
        {"s.n2.brx", 1, PRIMC_OBJTYPE_LINK, {}},
        {"s.n4.btx", 1, PRIMC_OBJTYPE_LINK, {}},
    });
    // A link query between nodes answers with the bus, while a tap query needs a transceiver and
    // the bus and gives the tap that joins them. The tap number is the position in the "taps"
    // list, so n3's second transmitter gets tap_4. n4's transceivers have no tap, and a node in
    // place of a transceiver gives nothing.
    check_connects({
        {"s.n1", "s.n2", PRIMC_OBJTYPE_LINK, {"s.B"}},
        {"s.n3", "s.n1", PRIMC_OBJTYPE_LINK, {"s.B"}},
        {"s.n3", "s.n2", PRIMC_OBJTYPE_LINK, {"s.B"}},
        {"s.n1", "s.n3", PRIMC_OBJTYPE_LINK, {}},
        {"s.n2", "s.n1", PRIMC_OBJTYPE_LINK, {}},
        {"s.n1", "s.n1", PRIMC_OBJTYPE_LINK, {}},
        // taps: transmitter to bus, bus to receiver, never the other way
        {"s.n1.btx", "s.B", PRIMC_OBJTYPE_BUS_TAP, {"s.B.tap_0"}},
        {"s.B", "s.n1.brx", PRIMC_OBJTYPE_BUS_TAP, {"s.B.tap_1"}},
        {"s.B", "s.n2.brx", PRIMC_OBJTYPE_BUS_TAP, {"s.B.tap_2"}},
        {"s.n3.btx", "s.B", PRIMC_OBJTYPE_BUS_TAP, {"s.B.tap_3"}},
        {"s.n3.btx2", "s.B", PRIMC_OBJTYPE_BUS_TAP, {"s.B.tap_4"}},
        {"s.B", "s.n1.btx", PRIMC_OBJTYPE_BUS_TAP, {}},
        {"s.n1.brx", "s.B", PRIMC_OBJTYPE_BUS_TAP, {}},
        {"s.n4.btx", "s.B", PRIMC_OBJTYPE_BUS_TAP, {}},
        {"s.B", "s.n4.brx", PRIMC_OBJTYPE_BUS_TAP, {}},
        {"s.n1", "s.B", PRIMC_OBJTYPE_BUS_TAP, {}},
    });
}

// This test needs a real run and not just a loaded scenario, so it builds on the kernel fixture
// instead of Topo.
class BusRun : public kt::KernelTest {};

// Nothing transmits on a bus: a packet sent into a bus transmitter ends the
// run with a message naming the transmitter, and the packet is not leaked.
TEST_F(BusRun, APacketSentIntoABusTransmitterEndsTheRun) {
    // The hook is keyed by the module name "src". Its first invocation asks for an interrupt at
    // 0.5 and the second sends a packet on stream 0, which leads to btx. Both nodes have such a
    // module, and the message checked below names h1's transmitter.
    tm_hooks()["src"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(0.5, 0);
        if (c.invocation == 1) prim_pk_send(prim_pk_create(64), 0);
    };
    auto r = kt::run_text(R"({"name": "t", "attributes": {"duration": 2.0},
      "node_models": {"n": {"modules": [{"name": "src", "process model": "tm_hook"},
                                        {"name": "btx", "kind": "bus_tx"}, {"name": "brx", "kind": "bus_rx"}],
                            "streams": [{"src": "src", "src stream": 0, "dest": "btx", "dest stream": 0}]}},
      "nodes": [{"name": "h1", "model": "n"}, {"name": "h2", "model": "n"}],
      "links": [{"name": "B", "kind": "bus", "taps": [{"node": "h1", "module": "btx"}, {"node": "h2", "module": "brx"}]}]})");
    EXPECT_EQ(r.status, 1);
    // The duration is 2.0, so an end time of 0.5 shows that the run stopped at the send itself.
    EXPECT_EQ(r.end_time, 0.5);
    const std::string lines = kt::joined(r.fatal_lines);
    EXPECT_NE(lines.find("bus transmitter h1.btx"), std::string::npos) << lines;
    EXPECT_EQ(r.dropped_packets, 0) << "the packet is not silently dropped";
}

TEST_F(Topo, ObjectsOfATypeInIdOrder) {
    // The empty name resolves to the top, which is a subnet and comes before s. The general link
    // type matches the duplex and the simplex link together. Type numbers outside the known ones,
    // negative or large, must give a count of 0.
    const struct {
        int type;
        std::vector<std::string> expected;
    } cases[] = {
        {PRIMC_OBJTYPE_NODE, {"s.a", "s.b", "s.c"}},
        {PRIMC_OBJTYPE_LINK, {"s.ab", "s.bc"}},
        {PRIMC_OBJTYPE_LINK_DUPLEX, {"s.ab"}},
        {PRIMC_OBJTYPE_LINK_SIMPLEX, {"s.bc"}},
        {PRIMC_OBJTYPE_SUBNET, {"", "s"}},
        {PRIMC_OBJTYPE_QUEUE, {"s.a.q", "s.b.q", "s.c.q"}},
        {PRIMC_OBJTYPE_LINK_BUS, {}},
        {-4, {}},
        {1000, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<Objid> expected = ids(c.expected);
        ASSERT_EQ(prim_topo_object_count(c.type), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(prim_topo_object(c.type, static_cast<int>(i)), expected[i]);
        EXPECT_EQ(prim_topo_object(c.type, static_cast<int>(expected.size())), PRIMC_OBJID_INVALID);
    }
    // Seven streams in each of three nodes make 21. PRIMC_OBJTYPE_ANY counts the whole object
    // list, rows and compounds included, and starts with the top.
    EXPECT_EQ(prim_topo_object_count(PRIMC_OBJTYPE_STRM), 21);
    EXPECT_EQ(prim_topo_object_count(PRIMC_OBJTYPE_ANY), static_cast<int>(objdb().objects.size()));
    EXPECT_EQ(prim_topo_object(PRIMC_OBJTYPE_ANY, 0), PRIMC_OBJID_TOP);
}

}  // namespace
