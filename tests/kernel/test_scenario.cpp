// The scenario reader: what a good file puts into the object database, what
// a bad one reports, and the command line's simulation attribute settings.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "objdb.h"

namespace {

using namespace simk;

// Each test loads a whole scenario, either a JSON text put together here or a file from the test
// data, and then reads the result back out of the one global database that objdb() returns. The
// small builders wrap a fragment in an otherwise sound scenario, so a failure can be traced to
// that fragment. The fixture's helpers turn dotted names into object ids and follow compound
// attributes to their rows, which lets the checks be written in the scenario's own terms. As every
// load fills the same global, lookups must come after the load they examine, and the fixture
// resets the database after each test.
const std::string kScenarios = PMSIM_TEST_DATA_DIR "/scenarios/";

using Sets = std::vector<std::pair<std::string, std::string>>;

// A node model with a symbolic module attribute, transceivers of one and
// two channels, bus transceivers and a compound with nested rows; the bad
// scenarios below add what they need to it.
const std::string kModels = R"("node_models": {"host": {
  "attributes": {"mtu": 1500},
  "modules": [
    {"name": "p", "process model": "pm",
     "attributes": {"mode": {"type": "integer", "symbols": {"Fast": 1, "Slow": 2}, "default": "Fast"},
                    "Routes": {"type": "compound",
                               "row": {"Hops": {"type": "compound", "row": {"cost": {"type": "integer"}}}}}}},
    {"name": "tx", "kind": "pt_tx"}, {"name": "rx", "kind": "pt_rx"},
    {"name": "tx2", "kind": "pt_tx", "channels": 2},
    {"name": "btx", "kind": "bus_tx"}, {"name": "brx", "kind": "bus_rx"}],
  "streams": [{"src": "p", "src stream": 0, "dest": "tx", "dest stream": 0},
              {"src": "rx", "src stream": 0, "dest": "p", "dest stream": 0}]}})";

// The fragment is pasted between a comma and the closing brace, so it must hold at least one
// complete top-level member and carry no comma of its own at either end.
std::string net(const std::string &rest) { return "{\"name\": \"bad\", " + kModels + ", " + rest + "}"; }

// The text lands directly behind the node's "model" member, so it must be empty or start with a
// comma, as in , "modle": "host".
std::string one_node(const std::string &node_members) {
    return net(R"("nodes": [{"name": "a", "model": "host")" + node_members + "}]");
}

// Supplies nodes a and b at the top level, so ends and taps can name them without a subnet path.
// Several links may be passed, separated by commas, and errors then count them from links[0].
std::string links(const std::string &link_list) {
    return net(R"("nodes": [{"name": "a", "model": "host"}, {"name": "b", "model": "host"}], "links": [)" + link_list +
               "]");
}

// A sound pair of ends, a.tx to b.rx and b.tx to a.rx, for cases whose mistake lies elsewhere in
// the link. It has no commas around it, so the caller adds them.
const std::string kDuplexEnds =
    R"("ends": [{"node": "a", "transmitter": "tx", "receiver": "rx"}, {"node": "b", "transmitter": "tx", "receiver": "rx"}])";

// Uses its own model nm in place of the shared ones and creates no node, so stream errors have to
// be found while the model itself is read. The modules p and q have neither a kind nor a process
// model.
std::string one_model(const std::string &streams) {
    return R"({"name": "bad", "node_models": {"nm": {"modules": [{"name": "p"}, {"name": "q"}], "streams": [)" +
           streams + "]}}}";
}

// The name passed here is only a label for the text, and the expected messages look for it as
// "bad.json". A caller that checks the file part of a message depends on this exact name.
bool load_text(const std::string &text, std::string &err, const Sets &sets = {}) {
    return scenario_load_text(text, "bad.json", sets, err);
}

// Gives the tests read access to the loaded database by hierarchical name. The helpers hand out
// references into the global database, so a reference must not be used after another load or after
// the reset in TearDown.
class ScenarioLoad : public ::testing::Test {
  protected:
    // Puts a newly constructed database in place of the loaded one, so that no test can pass or
    // fail because of objects left by the one before it.
    void TearDown() override { objdb() = ObjDb{}; }

    // Scans all objects and compares full dotted names, with the first match winning. ADD_FAILURE
    // marks the test as failed but does not stop it, so the caller still receives the invalid id
    // and goes on with it.
    static Objid by_hname(const std::string &hname) {
        for (const Object &o : objdb().objects)
            if (obj_hname(o.id) == hname) return o.id;
        ADD_FAILURE() << "no object " << hname;
        return PRIMC_OBJID_INVALID;
    }
    // Uses the id directly as an index, which holds only while an object's id equals its position
    // in the vector; the Campus test on dense ids checks that rule. The use of at() turns an id
    // outside the vector into an exception.
    static const Object &obj(const std::string &hname) {
        return objdb().objects.at(static_cast<size_t>(by_hname(hname)));
    }
    // Throws because the ASSERT macros return without a value and so cannot be used in a function
    // that returns a reference. GoogleTest reports the exception as a failure of the running test.
    static const Attr &attr(const std::string &hname, const char *name) {
        const Attr *a = obj(hname).find_attr(name);
        if (!a) throw std::runtime_error(hname + " has no attribute " + name);
        return *a;
    }
    // The name must belong to a module. Nodes, links and subnets are objects too but have no entry
    // in the module list, and the pointer is dereferenced here without a check.
    static const ModuleInfo &module(const std::string &hname) { return *objdb().module(by_hname(hname)); }
    // A compound attribute keeps the id of its compound object in ival, and that object's children
    // are the rows in order. The path is therefore attribute, compound object, child id, row
    // object. It has meaning only for an attribute of compound type, since ival is a plain number
    // in an integer.
    static const Object &row(const Attr &compound, size_t index) {
        const Object &c = objdb().objects.at(static_cast<size_t>(compound.ival));
        return objdb().objects.at(static_cast<size_t>(c.children.at(index)));
    }
    // Counts the children of the compound object. A compound without rows still has its object, so
    // the answer is then 0 and not a failed lookup.
    static size_t rows(const Attr &compound) {
        return objdb().objects.at(static_cast<size_t>(compound.ival)).children.size();
    }
};

// Runs a table of faulty scenarios and checks fragments of the message, not its full wording. The
// fragments cover where the error is, which key or attribute it concerns and what is wrong, so
// text between them can change without breaking the test.
TEST_F(ScenarioLoad, BadScenariosNameTheFileTheObjectAndTheAttribute) {
    struct Case {
        const char *what;
        // Holds JSON text in the first table but a file name below the scenario directory in the
        // second; the flag given to check decides which way it is used.
        std::string text;
        // Every fragment has to occur in the message, in no particular order.
        std::vector<std::string> expected;
    };
    // Positions inside lists count from 0, while lines and columns of syntax errors count from 1.
    // In the first case the third line is two spaces, "nodes" in quotes, a colon, a space, a
    // bracket and then the stray comma, which makes the comma column 13. In the nested row case
    // the first "Routes" row is valid and the second holds the bad cost, hence row 1 "Hops" row 0
    // "cost".
    const std::vector<Case> cases = {
        {"JSON syntax error", "{\n  \"name\": \"x\",\n  \"nodes\": [,]\n}", {"bad.json", "line 3, column 13"}},
        {"key given twice", R"({"name": "x", "name": "y"})", {"bad.json", "key \"name\" given twice"}},
        {"unknown top key", net(R"("subnet": [])"), {"bad.json: unknown key \"subnet\""}},
        {"unknown node key", one_node(R"(, "modle": "host")"), {"nodes[0] \"a\"", "unknown key \"modle\""}},
        {"unknown node model",
         net(R"("nodes": [{"name": "a", "model": "hots"}])"),
         {"bad.json", "nodes[0] \"a\"", "\"model\"", "unknown node model \"hots\""}},
        {"unknown module in a stream",
         one_model(R"({"src": "p", "src stream": 0, "dest": "ghost", "dest stream": 0})"),
         {"node_models \"nm\" / streams[0]", "\"dest\"", "unknown module \"ghost\""}},
        {"same src stream twice",
         one_model(R"({"src": "p", "src stream": 0, "dest": "q", "dest stream": 0},
                      {"src": "p", "src stream": 0, "dest": "q", "dest stream": 1})"),
         {"node_models \"nm\" / streams[1]", "\"src stream\"", "already has output stream 0"}},
        {"same dest stream twice",
         one_model(R"({"src": "p", "src stream": 0, "dest": "q", "dest stream": 0},
                      {"src": "p", "src stream": 1, "dest": "q", "dest stream": 0})"),
         {"node_models \"nm\" / streams[1]", "\"dest stream\"", "already has input stream 0"}},
        {"stream into a transmitter channel it lacks",
         R"({"node_models": {"nm": {"modules": [{"name": "p"}, {"name": "t", "kind": "pt_tx"}],
             "streams": [{"src": "p", "src stream": 0, "dest": "t", "dest stream": 1}]}}})",
         {"streams[0]", "\"dest stream\"", "1 channel(s)"}},
        {"value of the wrong type",
         one_node(R"(, "attributes": {"mtu": "big"})"),
         {"nodes[0] \"a\"", "attribute \"mtu\"", "expected an integer"}},
        {"unknown symbol",
         net(R"("subnets": [{"name": "lan", "nodes": [{"name": "a", "model": "host", "modules": {"p": {"mode": "Medium"}}}]}])"),
         {"subnets[0] \"lan\" / nodes[0] \"a\" / modules \"p\"", "attribute \"mode\"", "unknown symbol \"Medium\""}},
        {"unknown attribute override",
         one_node(R"(, "modules": {"p": {"speed": 3}})"),
         {"nodes[0] \"a\" / modules \"p\"", "attribute \"speed\"", "unknown attribute"}},
        {"override of an unknown module",
         one_node(R"(, "modules": {"q": {}})"),
         {"nodes[0] \"a\"", "\"modules\"", "no module \"q\""}},
        {"nested row value of the wrong type",
         one_node(R"(, "modules": {"p": {"Routes": [{"Hops": []}, {"Hops": [{"cost": "x"}]}]}})"),
         {"modules \"p\"", "attribute \"Routes\" row 1 \"Hops\" row 0 \"cost\"", "expected an integer"}},
        {"unknown row attribute",
         one_node(R"(, "modules": {"p": {"Routes": [{"Hopz": []}]}})"),
         {"modules \"p\"", "attribute \"Routes\" row 0", "unknown row attribute \"Hopz\""}},
        {"duplicate node names in a subnet",
         net(R"("subnets": [{"name": "lan", "nodes": [{"name": "a", "model": "host"}, {"name": "a", "model": "host"}]}])"),
         {"subnets[0] \"lan\" / nodes[1] \"a\"", "duplicate name \"a\""}},
        {"link to an unknown node",
         links(R"({"name": "L", "kind": "duplex", "ends": [{"node": "a", "transmitter": "tx", "receiver": "rx"},
                                                           {"node": "zz", "transmitter": "tx", "receiver": "rx"}]})"),
         {"links[0] \"L\" / ends[1]", "\"node\"", "unknown node \"zz\""}},
        {"link to an unknown transmitter",
         links(R"({"name": "L", "kind": "duplex", "ends": [{"node": "a", "transmitter": "txx", "receiver": "rx"},
                                                           {"node": "b", "transmitter": "tx", "receiver": "rx"}]})"),
         {"links[0] \"L\" / ends[0]", "\"transmitter\"", "no module \"txx\""}},
        {"receiver named as transmitter",
         links(R"({"name": "L", "kind": "duplex", "ends": [{"node": "a", "transmitter": "rx", "receiver": "rx"},
                                                           {"node": "b", "transmitter": "tx", "receiver": "rx"}]})"),
         {"ends[0]", "\"transmitter\"", "not a point-to-point transmitter"}},
        {"simplex first end with a receiver",
         links(R"({"name": "L", "kind": "simplex", "ends": [{"node": "a", "transmitter": "tx", "receiver": "rx"},
                                                            {"node": "b", "receiver": "rx"}]})"),
         {"links[0] \"L\" / ends[0]", "\"receiver\"", "takes no receiver"}},
        {"simplex second end with a transmitter",
         links(R"({"name": "L", "kind": "simplex", "ends": [{"node": "a", "transmitter": "tx"},
                                                            {"node": "b", "transmitter": "tx"}]})"),
         {"links[0] \"L\" / ends[1]", "\"transmitter\""}},
        {"duplex end without a receiver",
         links(R"({"name": "L", "kind": "duplex", "ends": [{"node": "a", "transmitter": "tx", "receiver": "rx"},
                                                           {"node": "b", "transmitter": "tx"}]})"),
         {"links[0] \"L\" / ends[1]", "\"receiver\"", "needs a receiver"}},
        {"one end only",
         links(R"({"name": "L", "kind": "duplex", "ends": [{"node": "a"}]})"),
         {"links[0] \"L\"", "\"ends\"", "two ends"}},
        {"link without a kind", links(R"({"name": "L", )" + kDuplexEnds + "}"), {"links[0] \"L\"", "\"kind\""}},
        {"unknown link model",
         links(R"({"name": "L", "model": "t1", )" + kDuplexEnds + "}"),
         {"links[0] \"L\"", "unknown link model \"t1\""}},
        {"channel counts differ",
         links(R"({"name": "L", "kind": "duplex", "ends": [{"node": "a", "transmitter": "tx2", "receiver": "rx"},
                                                           {"node": "b", "transmitter": "tx", "receiver": "rx"}]})"),
         {"links[0] \"L\" / ends[0]", "\"transmitter\"", "2 channel(s)"}},
        {"transmitter on two links",
         links(
             R"({"name": "L", "kind": "duplex", )" + kDuplexEnds +
             R"(}, {"name": "L2", "kind": "simplex", "ends": [{"node": "a", "transmitter": "tx"}, {"node": "b", "receiver": "rx"}]})"),
         {"links[1] \"L2\" / ends[0]", "already attached to link \"L\""}},
        {"unknown link kind",
         links(R"({"name": "L", "kind": "ring", )" + kDuplexEnds + "}"),
         {"links[0] \"L\"", "\"kind\"", "\"duplex\", \"simplex\" or \"bus\""}},
        {"bus with ends",
         links(R"({"name": "B", "kind": "bus", )" + kDuplexEnds + "}"),
         {"links[0] \"B\"", "\"ends\"", "a bus link has \"taps\""}},
        {"bus without taps", links(R"({"name": "B", "kind": "bus"})"), {"links[0] \"B\"", "\"taps\": missing"}},
        {"point-to-point link with taps",
         links(R"({"name": "L", "kind": "duplex", "taps": [], )" + kDuplexEnds + "}"),
         {"links[0] \"L\"", "only a bus link has taps"}},
        {"tap with an unknown key",
         links(R"({"name": "B", "kind": "bus", "taps": [{"node": "a", "transmitter": "btx"}]})"),
         {"links[0] \"B\" / taps[0]", "unknown key \"transmitter\""}},
        {"tap without a module",
         links(R"({"name": "B", "kind": "bus", "taps": [{"node": "a"}]})"),
         {"links[0] \"B\" / taps[0]", "\"module\": missing"}},
        {"tap on an unknown node",
         links(
             R"({"name": "B", "kind": "bus", "taps": [{"node": "a", "module": "btx"}, {"node": "c", "module": "brx"}]})"),
         {"links[0] \"B\" / taps[1]", "\"node\"", "unknown node \"c\""}},
        {"tap on an unknown module",
         links(R"({"name": "B", "kind": "bus", "taps": [{"node": "a", "module": "bus"}]})"),
         {"links[0] \"B\" / taps[0]", "\"module\"", "node \"a\" has no module \"bus\""}},
        {"tap on a point-to-point transmitter",
         links(R"({"name": "B", "kind": "bus", "taps": [{"node": "b", "module": "tx"}]})"),
         {"links[0] \"B\" / taps[0]", "module \"tx\" of node \"b\"", "not a bus transmitter or receiver"}},
        {"module tapped on two buses",
         links(R"({"name": "B", "kind": "bus", "taps": [{"node": "a", "module": "btx"}]},
                  {"name": "B2", "kind": "bus", "taps": [{"node": "b", "module": "brx"}, {"node": "a", "module": "btx"}]})"),
         {"links[1] \"B2\" / taps[1]", "module \"btx\" of node \"a\"", "already tapped on bus \"B\""}},
        {"simulation attribute of the wrong type",
         net(R"("attributes": {"duration": "long"})"),
         {"bad.json", "simulation attribute \"duration\"", "expected a number"}},
        {"toggle out of range",
         net(R"("attributes": {"t": {"type": "toggle", "value": 2}})"),
         {"simulation attribute \"t\"", "expected a toggle"}},
    };
    // These cases need real files, because they concern reading from disk and includes. The index
    // in include[1] counts from 0 and so means the second entry. An error within an included file
    // has to name that file and the place inside it.
    const Case file_cases[] = {
        {"unreadable file", "no_such_scenario.json", {"no_such_scenario.json", "cannot read"}},
        {"missing include file",
         "missing_include.json",
         {"missing_include.json", "include[1]", "cannot read include file", "no_such_models.json"}},
        {"error inside an include file",
         "broken_include.json",
         {"node_models/broken.json", "node_models \"broken\" / modules[0] \"p\"", "attribute \"limit\"",
          "expected an integer"}},
    };
    // The smallest scenario that creates a node from the shared models, used to fill the database
    // before each faulty load.
    const std::string good = net(R"("nodes": [{"name": "a", "model": "host"}])");
    // Being a lambda, it confines a failed ASSERT to the current case: the macro returns from the
    // lambda only, and the loops below carry on with the next case.
    auto check = [&](const Case &c, bool from_file) {
        SCOPED_TRACE(c.what);
        std::string err;
        // Loads a good scenario first so that the database holds something. Without this, the
        // check for an empty database at the end would also pass if a failed load left the old
        // contents untouched.
        ASSERT_TRUE(load_text(good, err)) << err;
        ASSERT_FALSE(objdb().objects.empty());
        // Both branches write to the same err, so the fragment checks below do not depend on the
        // way the scenario was read.
        ASSERT_FALSE(from_file ? scenario_load(kScenarios + c.text, {}, err) : load_text(c.text, err));
        // EXPECT is used so that all missing fragments of a message show up in one run, each along
        // with the full message.
        for (const std::string &e : c.expected)
            EXPECT_NE(err.find(e), std::string::npos) << "no [" << e << "] in: " << err;
        // Covers objects, modules and simulation attributes together, since clearing only one of
        // them would leave ids or settings that belong to no loaded scenario.
        EXPECT_TRUE(objdb().objects.empty() && objdb().modules.empty() && objdb().sim_attrs.empty())
            << "a failed load leaves the database empty";
    };
    for (const Case &c : cases) check(c, false);
    for (const Case &c : file_cases) check(c, true);
}

class Campus : public ScenarioLoad {
  protected:
    // Loads the file anew for each test. A fatal failure in SetUp makes GoogleTest skip the test
    // body, so the bodies may rely on a loaded database; the inherited TearDown clears it
    // afterwards.
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(scenario_load(kScenarios + "campus.json", {}, err)) << err;
    }
};

// Checks the rule that the id lookups in this file rest on: an object's id is its index in the
// vector, and parents come before their children.
TEST_F(Campus, IdsAreDenseAndFollowTheHierarchy) {
    const ObjDb &db = objdb();
    EXPECT_EQ(db.scenario_name, "campus");
    EXPECT_EQ(db.library, "stdmodels");
    EXPECT_EQ(db.scenario_path, kScenarios + "campus.json");
    EXPECT_EQ(db.mod_dirs, (std::vector<std::string>{kScenarios + "data", "/opt/shared models"}));
    const Object &top = db.objects.at(0);
    EXPECT_EQ(top.name, "campus");
    EXPECT_EQ(top.type, PRIMC_OBJTYPE_SUBNET);
    EXPECT_EQ(top.parent, PRIMC_OBJID_TOP_PARENT);
    size_t listed = 0;
    for (size_t i = 0; i < db.objects.size(); ++i) {
        const Object &o = db.objects[i];
        ASSERT_EQ(o.id, static_cast<Objid>(i));
        // Starting from the parent's own id makes one comparison do two jobs: the first child must
        // come after its parent, and each later child after the one before it.
        Objid prev = o.id;
        for (Objid c : o.children) {
            EXPECT_GT(c, prev) << "children are created after their parent, in order";
            EXPECT_EQ(db.objects.at(static_cast<size_t>(c)).parent, o.id);
            prev = c;
        }
        listed += o.children.size();
    }
    // Children are strictly ascending and each points back to the parent that lists it, so none
    // can be listed twice. The top has id 0 and every child id is greater than its parent's, so
    // the top is never listed. A total of size minus one then means that no object is missing from
    // the tree.
    EXPECT_EQ(listed, db.objects.size() - 1) << "every object but the top is its parent's child once";

    // Depth-first: a container's nodes, its links, then its subnets.
    std::vector<std::pair<int, std::string>> top_children;
    // Types are compared along with names so that the order of kinds shows. The top has no nodes
    // of its own here, so its link comes first and the two subnets follow.
    for (Objid c : top.children)
        top_children.emplace_back(db.objects[static_cast<size_t>(c)].type, db.objects[static_cast<size_t>(c)].name);
    EXPECT_EQ(top_children, (std::vector<std::pair<int, std::string>>{{PRIMC_OBJTYPE_LINK_DUPLEX, "uplink"},
                                                                      {PRIMC_OBJTYPE_SUBNET, "lan"},
                                                                      {PRIMC_OBJTYPE_SUBNET, "core"}}));
    // Traced from the top at 0: its link takes 1, the first subnet 2, that subnet's first node 3,
    // the node's first module 4 and the module's compound attribute 5. A change in creation order
    // moves these numbers.
    EXPECT_EQ(by_hname("uplink"), 1);
    EXPECT_EQ(by_hname("lan"), 2);
    EXPECT_EQ(by_hname("lan.ws_1"), 3);
    EXPECT_EQ(by_hname("lan.ws_1.app"), 4);
    EXPECT_EQ(by_hname("lan.ws_1.app.Traffic"), 5) << "a compound object follows its holder at once";
    EXPECT_EQ(obj("core.feed").type, PRIMC_OBJTYPE_LINK_SIMPLEX);
}

// Expects the module list to run node by node, and within a node in the order of its modules,
// giving 18 entries: two nodes with four modules each and two with five.
TEST_F(Campus, ModulesAndStreamsAreWiredInScenarioOrder) {
    const ObjDb &db = objdb();
    std::vector<std::string> order;
    for (const ModuleInfo &m : db.modules) order.push_back(obj_hname(m.id));
    const std::vector<std::string> node_mods[] = {{"app", "ip", "tx0", "rx0"}, {"rtr", "tx0", "rx0", "tx1", "rx1"}};
    std::vector<std::string> expected;
    for (const char *n : {"lan.ws_1", "lan.ws_2"})
        for (const auto &m : node_mods[0]) expected.push_back(std::string(n) + "." + m);
    for (const char *n : {"core.r1", "core.r2"})
        for (const auto &m : node_mods[1]) expected.push_back(std::string(n) + "." + m);
    EXPECT_EQ(order, expected);
    // module_index is indexed by object id and yields the position in the module list, with -1 for
    // objects that are not modules. The two structures must be changed together. Id 3 below is the
    // node lan.ws_1.
    for (size_t i = 0; i < db.modules.size(); ++i)
        EXPECT_EQ(db.module_index.at(static_cast<size_t>(db.modules[i].id)), static_cast<int>(i));
    EXPECT_EQ(db.module_index.at(3), -1) << "a node is not a module";

    const ModuleInfo &ip = module("lan.ws_1.ip");
    EXPECT_EQ(ip.process_model, "ip_rte_v4");
    EXPECT_TRUE(ip.endsim_intrpt);
    EXPECT_EQ(ip.node, by_hname("lan.ws_1"));
    EXPECT_EQ(ip.n_in, 2);
    ASSERT_EQ(ip.out.size(), 2u);
    // The position in out is the source stream number: out[1] is the stream whose "src stream" is
    // 1, and dest_index is the input it reaches on the other module. In the other direction, rx0
    // enters ip at input 1.
    EXPECT_EQ(ip.out[0].dest_module, by_hname("lan.ws_1.app"));
    EXPECT_EQ(ip.out[0].dest_index, 0);
    EXPECT_EQ(ip.out[1].dest_module, by_hname("lan.ws_1.tx0"));
    EXPECT_EQ(ip.out[1].dest_index, 0);
    // A stream is an object of its own, and its parent is the node, not either of the modules it
    // connects.
    const Object &strm = db.objects.at(static_cast<size_t>(ip.out[1].stream));
    EXPECT_EQ(strm.type, PRIMC_OBJTYPE_STRM);
    EXPECT_EQ(strm.parent, by_hname("lan.ws_1"));
    EXPECT_EQ(strm.find_attr("src stream")->ival, 1);
    EXPECT_EQ(strm.find_attr("dest stream")->ival, 0);
    EXPECT_EQ(strm.find_attr("ip addr index")->ival, 0);
    EXPECT_FALSE(module("lan.ws_1.app").endsim_intrpt);
    EXPECT_EQ(module("lan.ws_1.rx0").out.at(0).dest_module, by_hname("lan.ws_1.ip"));
    EXPECT_EQ(module("lan.ws_1.rx0").out.at(0).dest_index, 1);
    EXPECT_EQ(module("lan.ws_1.tx0").process_model, "");
    // A transmitter runs no process model, yet the attribute exists and holds an empty string, so
    // looking it up still succeeds.
    EXPECT_EQ(attr("lan.ws_1.tx0", "process model").sval, "");
    EXPECT_EQ(module("core.r1.rtr").n_in, 3);
}

TEST_F(Campus, TransmittersCarryTheirLinksChannels) {
    struct Chan {
        std::string link, rx;
        int rx_channel;
        double rate;
    };
    // On the two-channel trunk, channel 0 meets channel 0 at 1e9 and channel 1 meets channel 1 at
    // 5e8. Empty names stand for the invalid id in the loop below, as for the transmitter without
    // a link, which still has one channel, with a rate of 0.
    const struct {
        const char *tx;
        std::vector<Chan> chans;
    } cases[] = {
        {"lan.ws_1.tx0", {{"uplink", "core.r1.rx1", 0, 1e6}}},
        {"core.r1.tx1", {{"uplink", "lan.ws_1.rx0", 0, 1e6}}},
        {"core.r1.tx0", {{"core.trunk", "core.r2.rx0", 0, 1e9}, {"core.trunk", "core.r2.rx0", 1, 5e8}}},
        {"core.r2.tx0", {{"core.trunk", "core.r1.rx0", 0, 1e9}, {"core.trunk", "core.r1.rx0", 1, 5e8}}},
        {"core.r2.tx1", {{"core.feed", "lan.ws_2.rx0", 0, 64000.0}}},
        {"lan.ws_2.tx0", {{"", "", 0, 0.0}}},  // on no link
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tx);
        const ModuleInfo &mi = module(c.tx);
        ASSERT_EQ(mi.tx.size(), c.chans.size());
        // The channels exist twice, as entries of ModuleInfo::tx and as rows of the "channel"
        // attribute. Count, order and data rate have to agree between the two, so a change to one
        // must be carried over to the other.
        const Attr &channel = attr(c.tx, "channel");
        ASSERT_EQ(rows(channel), c.chans.size());
        for (size_t i = 0; i < c.chans.size(); ++i) {
            const TxChannel &t = mi.tx[i];
            // by_hname is called only for a name that is given, since looking up an empty one
            // would record a failure.
            EXPECT_EQ(t.link, c.chans[i].link.empty() ? PRIMC_OBJID_INVALID : by_hname(c.chans[i].link));
            EXPECT_EQ(t.rx_module, c.chans[i].rx.empty() ? PRIMC_OBJID_INVALID : by_hname(c.chans[i].rx));
            EXPECT_EQ(t.rx_channel, c.chans[i].rx_channel);
            EXPECT_EQ(t.data_rate, c.chans[i].rate);
            EXPECT_EQ(row(channel, i).type, PRIMC_OBJTYPE_PT_TX_CHANNEL);
            EXPECT_EQ(row(channel, i).find_attr("data rate")->dval, c.chans[i].rate);
        }
    }
    EXPECT_TRUE(module("lan.ws_1.rx0").tx.empty());
    EXPECT_EQ(row(attr("core.r2.rx0", "channel"), 1).type, PRIMC_OBJTYPE_PT_RX_CHANNEL);
    // The sending side, core.r1.tx0, has 5e8 on this channel while the receiver's row holds 1e9,
    // so a receiver's rate is not taken from the transmitter that feeds it.
    EXPECT_EQ(row(attr("core.r2.rx0", "channel"), 1).find_attr("data rate")->dval, 1e9);
}

// Compares values that come from node models, link models and overrides, first for plain
// attributes and then for compounds nested within rows.
TEST_F(Campus, AttributesHoldDefaultsOverridesAndNestedRows) {
    EXPECT_EQ(attr("lan.ws_1", "geo_x").dval, 10.5);
    EXPECT_EQ(attr("lan.ws_1", "geo_y").type, AttrType::Double) << "an integer given for a double";
    EXPECT_EQ(attr("lan.ws_1", "geo_y").dval, 20.0);
    EXPECT_EQ(attr("lan.ws_1", "geo_z").dval, 0.0);
    // A symbolic attribute stores the number and keeps the symbol table beside it. With client as
    // 1 and server as 2, ws_1 is a server and ws_2 a client.
    EXPECT_EQ(attr("lan.ws_1", "role").ival, 2);
    EXPECT_EQ(attr("lan.ws_2", "role").ival, 1);
    EXPECT_EQ(attr("lan.ws_2", "role").symbols,
              (std::vector<std::pair<std::string, int64_t>>{{"client", 1}, {"server", 2}}));
    // The dotted string goes to find_attr as one name; the dot does not lead through a compound
    // here.
    EXPECT_EQ(attr("lan.ws_1", "Location.Floor").ival, 3);
    EXPECT_EQ(attr("lan", "Floor Count").ival, 2);
    EXPECT_EQ(attr("lan.ws_1.ip", "ip.mtu").ival, 9000);
    EXPECT_EQ(attr("lan.ws_2.ip", "ip.mtu").ival, 1500);
    EXPECT_EQ(attr("lan.ws_1.ip", "endsim intrpt").ival, 1);

    // Two sources meet in one link: its rate comes from the link model, while the delay is given
    // by the link itself.
    const Attr &uplink_rate = attr("uplink", "data rate");
    EXPECT_EQ(uplink_rate.type, AttrType::Double);
    EXPECT_EQ(uplink_rate.dval, 1e6) << "from the link model";
    EXPECT_EQ(attr("uplink", "delay").dval, 0.005) << "the link's own value";
    EXPECT_EQ(attr("core.trunk", "propdel model").sval, "trunk_delay");

    // Override rows with nested rows; the row a row attribute is missing
    // from takes its default.
    const Attr &traffic = attr("lan.ws_1.app", "Traffic");
    // The type has to be settled first, because rows() treats ival as an object id, which would be
    // meaningless for any other type.
    ASSERT_EQ(traffic.type, AttrType::Compound);
    ASSERT_EQ(rows(traffic), 2u);
    const Object &r0 = row(traffic, 0), &r1 = row(traffic, 1);
    EXPECT_EQ(r0.type, PRIMC_OBJTYPE_COMPOUND_ROW);
    EXPECT_EQ(r0.find_attr("dest")->sval, "core.r1");
    EXPECT_EQ(r0.find_attr("Mode")->ival, 1);
    EXPECT_EQ(r1.find_attr("dest")->sval, "any");
    EXPECT_EQ(r1.find_attr("rate")->dval, 1.0);
    const Attr &ports = *r0.find_attr("Ports");
    ASSERT_EQ(rows(ports), 2u);
    EXPECT_EQ(row(ports, 1).find_attr("port")->ival, 443);
    EXPECT_EQ(objdb().objects.at(static_cast<size_t>(ports.ival)).parent, r0.id) << "a row's compound is its child";
    // The second row's "Ports" exists with no rows, so code that walks the rows needs no special
    // case for a missing compound.
    EXPECT_EQ(rows(*r1.find_attr("Ports")), 0u);
    EXPECT_EQ(rows(attr("lan.ws_2.app", "Traffic")), 0u);

    // Defaults from the included model, with inferred and declared rows.
    const Attr &table = attr("core.r2.rtr", "Routing Table");
    ASSERT_EQ(rows(table), 2u);
    const Attr &hops = *row(table, 0).find_attr("Next Hops");
    ASSERT_EQ(rows(hops), 2u);
    EXPECT_EQ(row(hops, 0).find_attr("cost")->ival, 1);
    EXPECT_EQ(row(hops, 1).find_attr("cost")->ival, 5);
    EXPECT_EQ(row(table, 1).find_attr("prefix")->sval, "0.0.0.0/0");
    EXPECT_EQ(row(attr("lan.ws_1.ip", "Interfaces"), 0).find_attr("mask")->ival, 24);
}

// The order of the list is part of what is checked. "duration" has a built-in default but stands
// first because the file sets it; defaults the file leaves alone follow at the end.
TEST_F(Campus, SimulationAttributesKeepFileOrderThenTheDefaults) {
    std::vector<std::string> names;
    for (const SimAttr &a : objdb().sim_attrs) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"duration", "ARP Sim Efficiency", "IP Dynamic Routing Protocol",
                                               "IGMP Sim Efficiency", "num_collect_values", "net_name", "seed"}));
    const SimAttr &duration = *objdb().sim_attr("duration");
    // The 250 in the file is written as an integer, but for an attribute with a built-in type that
    // type decides, so the value is stored as 250.0.
    EXPECT_EQ(duration.type, AttrType::Double) << "the file's 250 keeps the built-in type";
    EXPECT_EQ(duration.dval, 250.0);
    EXPECT_EQ(objdb().sim_attr("IP Dynamic Routing Protocol")->ival, -99);
    EXPECT_EQ(objdb().sim_attr("IGMP Sim Efficiency")->type, AttrType::Toggle);
    // The default net name is the name of the scenario.
    EXPECT_EQ(objdb().sim_attr("net_name")->sval, "campus");
    EXPECT_EQ(objdb().sim_attr("seed")->ival, 1);
}

// A bus (from a link model of kind "bus") and its taps: the tap objects
// follow the bus at once, in the order of its "taps", each naming the
// transceiver it joins.
TEST_F(ScenarioLoad, BusTapsFollowTheirBusInOrder) {
    std::string err;
    // Link B has no "kind" and gets it from the model "ether". The taps name lan.b before lan.a,
    // the reverse of the order in which the nodes are created, so a result sorted by node would be
    // noticed.
    ASSERT_TRUE(load_text(net(R"("link_models": {"ether": {"kind": "bus", "attributes": {"data rate": 1e7}}},
        "subnets": [{"name": "lan", "nodes": [{"name": "a", "model": "host"}, {"name": "b", "model": "host"}]}],
        "links": [{"name": "B", "model": "ether",
                   "taps": [{"node": "lan.b", "module": "brx"}, {"node": "lan.a", "module": "btx"},
                            {"node": "lan.a", "module": "brx"}]},
                  {"name": "idle", "kind": "bus", "taps": []}])"),
                          err))
        << err;
    const Object &bus = obj("B");
    EXPECT_EQ(bus.type, PRIMC_OBJTYPE_LINK_BUS);
    EXPECT_EQ(bus.find_attr("data rate")->dval, 1e7);
    // Fatal on a mismatch, since the loop below indexes the children by position.
    ASSERT_EQ(bus.children.size(), 3u);
    const std::string modules[] = {"lan.b.brx", "lan.a.btx", "lan.a.brx"};
    // The database has one tap list for all buses. The total stays at three because the bus "idle"
    // adds nothing to it.
    ASSERT_EQ(objdb().bus_taps.size(), 3u);
    for (size_t t = 0; t < 3; ++t) {
        const Object &tap = objdb().objects.at(static_cast<size_t>(bus.children[t]));
        // No other object may come between a bus and its taps: with a bus at id 1, the three taps
        // would have the ids 2, 3 and 4.
        EXPECT_EQ(tap.id, bus.id + 1 + static_cast<Objid>(t)) << "taps follow their bus at once";
        EXPECT_EQ(tap.type, PRIMC_OBJTYPE_BUS_TAP);
        EXPECT_EQ(tap.name, "tap_" + std::to_string(t));
        EXPECT_TRUE(tap.attrs.empty());
        const BusTap &bt = objdb().bus_taps[t];
        EXPECT_EQ(bt.tap, tap.id);
        EXPECT_EQ(bt.bus, bus.id);
        EXPECT_EQ(bt.module, by_hname(modules[t]));
    }
    EXPECT_EQ(obj("idle").type, PRIMC_OBJTYPE_LINK_BUS) << "a bus may have no taps";
    EXPECT_TRUE(obj("idle").children.empty());
}

// Applies settings as text on top of the campus file. For an attribute that already exists its
// type decides how the text is read; for a new name the text itself decides the type.
TEST_F(ScenarioLoad, CommandLineSetsAreConvertedOrRejected) {
    // The last four members count only when ok is true. Of the value members just the one
    // belonging to the type is filled, and the others are expected to stay 0 or empty.
    struct Case {
        std::string name, value;
        bool ok;
        AttrType type;
        int64_t ival;
        double dval;
        std::string sval;
    };
    // The routing protocol accepts a symbol, with OSPF becoming 2, or a plain number such as 7,
    // but not an unknown word. "1.5" for the integer seed is refused, not cut down to 1. New names
    // try the narrower forms first: "-3" becomes an integer, "0.25" a double and "fast lane" a
    // string.
    const std::vector<Case> cases = {
        {"duration", "12.5", true, AttrType::Double, 0, 12.5, ""},
        {"duration", "soon", false, {}, 0, 0, ""},
        {"IP Dynamic Routing Protocol", "OSPF", true, AttrType::Integer, 2, 0, ""},
        {"IP Dynamic Routing Protocol", "7", true, AttrType::Integer, 7, 0, ""},
        {"IP Dynamic Routing Protocol", "ISIS", false, {}, 0, 0, ""},
        {"seed", "42", true, AttrType::Integer, 42, 0, ""},
        {"seed", "4x", false, {}, 0, 0, ""},
        {"seed", "1.5", false, {}, 0, 0, ""},
        {"IGMP Sim Efficiency", "Disabled", true, AttrType::Toggle, 0, 0, ""},
        {"IGMP Sim Efficiency", "maybe", false, {}, 0, 0, ""},
        {"ARP Sim Efficiency", "Disabled", true, AttrType::String, 0, 0, "Disabled"},
        {"New Count", "-3", true, AttrType::Integer, -3, 0, ""},
        {"New Ratio", "0.25", true, AttrType::Double, 0, 0.25, ""},
        {"New Mode", "fast lane", true, AttrType::String, 0, 0, "fast lane"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        std::string err;
        // Each run sets the seed to 9 before the setting under test. This shows that settings are
        // applied in order: a later seed of 42 replaces the 9, while a setting for another
        // attribute leaves it alone.
        bool ok = scenario_load(kScenarios + "campus.json", {{"seed", "9"}, {c.name, c.value}}, err);
        // Stops the whole test on a mismatch, as this loop runs in the test body itself and not in
        // a lambda.
        ASSERT_EQ(ok, c.ok) << err;
        if (!ok) {
            EXPECT_NE(err.find("campus.json"), std::string::npos) << err;
            EXPECT_NE(err.find("simulation attribute \"" + c.name + "\""), std::string::npos) << err;
            EXPECT_NE(err.find(c.value), std::string::npos) << err;
            // A bad setting rejects the entire load, even though the scenario file is sound, and
            // nothing of the scenario stays behind.
            EXPECT_TRUE(objdb().objects.empty());
            continue;
        }
        const SimAttr *a = objdb().sim_attr(c.name.c_str());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, c.type);
        EXPECT_EQ(a->ival, c.ival);
        EXPECT_EQ(a->dval, c.dval);
        EXPECT_EQ(a->sval, c.sval);
        // rfind with position 0 can match only at the very start, so this tests for the prefix
        // "New".
        if (c.name.rfind("New", 0) == 0) {
            // Compares addresses, so it must be the very entry found by name that stands at the
            // end of the list.
            EXPECT_EQ(&objdb().sim_attrs.back(), a) << "a new attribute comes last";
        }
        if (c.name != "seed") {
            EXPECT_EQ(objdb().sim_attr("seed")->ival, 9) << "the earlier setting stays";
        }
    }
}

// Shows that an attribute may be a bare JSON value, whose type is inferred, or an object with a
// type, symbols and a value.
TEST_F(ScenarioLoad, ValueFormsEachTypeAccepts) {
    struct Case {
        // Pasted into the scenario as raw JSON, so a string needs its own quotes inside the
        // literal.
        const char *def;
        AttrType type;
        int64_t ival;
        double dval;
        const char *sval;
    };
    // With A as 5 and B as 6, the value "B" gives the integer 6 without a stated type. A number
    // outside the symbols, such as 9, is accepted too. "value" and "default" both supply the
    // value, toggle words ignore case, and a type alone gives 0 or an empty string.
    const Case cases[] = {
        {"7", AttrType::Integer, 7, 0, ""},
        {"2.5", AttrType::Double, 0, 2.5, ""},
        {R"("x.y z")", AttrType::String, 0, 0, "x.y z"},
        {"true", AttrType::Toggle, 1, 0, ""},
        {R"({"type": "toggle", "value": "Disabled"})", AttrType::Toggle, 0, 0, ""},
        {R"({"type": "toggle", "value": "ENABLED"})", AttrType::Toggle, 1, 0, ""},
        {R"({"type": "toggle", "value": 1})", AttrType::Toggle, 1, 0, ""},
        {R"({"type": "toggle"})", AttrType::Toggle, 0, 0, ""},
        {R"({"type": "double", "value": 3})", AttrType::Double, 0, 3.0, ""},
        {R"({"symbols": {"A": 5, "B": 6}, "value": "B"})", AttrType::Integer, 6, 0, ""},
        {R"({"type": "integer", "symbols": {"A": 5}, "default": 9})", AttrType::Integer, 9, 0, ""},
        {R"({"type": "string"})", AttrType::String, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.def);
        std::string err;
        // The scenario consists of this one attribute, which shows that neither a name nor any
        // nodes are required for a load to succeed.
        ASSERT_TRUE(load_text(std::string(R"({"attributes": {"x": )") + c.def + "}}", err)) << err;
        const SimAttr &a = *objdb().sim_attr("x");
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.ival, c.ival);
        EXPECT_EQ(a.dval, c.dval);
        EXPECT_EQ(a.sval, c.sval);
    }
}

// With nothing in the text, everything comes from the path and the built-in defaults:
// "some/dir/plain.json" yields the name "plain" and the single model directory "some/dir". The
// file need not exist, because the text is passed in directly.
TEST_F(ScenarioLoad, AnEmptyScenarioHasTheTopAndTheDefaults) {
    std::string err;
    ASSERT_TRUE(scenario_load_text("{}", "some/dir/plain.json", {}, err)) << err;
    const ObjDb &db = objdb();
    EXPECT_EQ(db.scenario_name, "plain") << "the file's name without its extension";
    // Fatal, because the next line reads the first element; the one object is the top subnet.
    ASSERT_EQ(db.objects.size(), 1u);
    EXPECT_EQ(db.objects[0].name, "plain");
    EXPECT_EQ(db.mod_dirs, std::vector<std::string>{"some/dir"});
    EXPECT_EQ(db.library, "");
    EXPECT_EQ(db.sim_attr("duration")->dval, 100.0);
    EXPECT_EQ(db.sim_attr("num_collect_values")->ival, 100);
    EXPECT_EQ(db.sim_attr("net_name")->sval, "plain");
    EXPECT_EQ(db.sim_attr("seed")->ival, 1);
    EXPECT_TRUE(db.modules.empty());
}

}  // namespace

// The annotated example of the format's guide loads and means what the
// guide's reading of it says.
TEST_F(ScenarioLoad, TheGuidesExampleLoadsAsItIsRead) {
    // Reads the guide from the source tree, so an edit to its example that the reader rejects, or
    // that changes the values below, makes this test fail.
    std::ifstream in(PMSIM_SOURCE_DIR "/docs/scenario-format.md");
    ASSERT_TRUE(in) << "docs/scenario-format.md not found";
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string doc = whole.str();
    // Takes the first JSON block of the guide; an example placed ahead of it would be loaded in
    // its place.
    const size_t start = doc.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    // The opening fence, three backticks, the word json and a newline, is 8 characters long. The
    // search starts behind it, as the opening backticks would otherwise be found as the closing
    // ones.
    const size_t end = doc.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    std::string err;
    // The text between the fences starts at start + 8 and runs up to end. With start at 100 and
    // end at 500 that is 392 characters from position 108.
    ASSERT_TRUE(scenario_load_text(doc.substr(start + 8, end - start - 8), "scenario-format.md", {}, err)) << err;

    EXPECT_EQ(objdb().scenario_name, "campus");
    EXPECT_EQ(objdb().library, "stdmodels");
    const SimAttr *duration = objdb().sim_attr("duration");
    // Stops here on a missing attribute, since the pointer is dereferenced next.
    ASSERT_NE(duration, nullptr);
    EXPECT_EQ(duration->dval, 100.0);
    EXPECT_EQ(attr("lan.ws_1", "role").ival, 2) << "ws_1 is a server";
    EXPECT_EQ(attr("lan.ws_2", "role").ival, 1);
    EXPECT_EQ(attr("lan.ws_1.ip", "ip.mtu").ival, 9000) << "the larger MTU";
    EXPECT_EQ(attr("lan.ws_2.ip", "ip.mtu").ival, 1500);
    EXPECT_EQ(rows(attr("lan.ws_3.ip", "Interfaces")), 1u);
    EXPECT_EQ(attr("lan.L1", "data rate").dval, 1e6);
    EXPECT_EQ(obj("lan.L1").type, PRIMC_OBJTYPE_LINK_DUPLEX);
    EXPECT_EQ(obj("feed").type, PRIMC_OBJTYPE_LINK_SIMPLEX);
    EXPECT_EQ(attr("feed", "data rate").dval, 64000.0);
    // ws_3 only receives, over "feed" from core.srv's transmitter.
    const ModuleInfo &srv_tx = module("core.srv.tx0");
    // One channel is expected, and the check is fatal because the lines after it read element 0.
    ASSERT_EQ(srv_tx.tx.size(), 1u);
    EXPECT_EQ(srv_tx.tx[0].link, by_hname("feed"));
    EXPECT_EQ(srv_tx.tx[0].rx_module, by_hname("lan.ws_3.rx0"));
}
