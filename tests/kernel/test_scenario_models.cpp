// The scenario reader's shared models: process-model attribute schemas,
// node models that extend others and include files that include others,
// read from files written into a fresh directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "objdb.h"

namespace {

using namespace simk;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // path in the directory -> text

// A directory of scenario files, removed at the end of the test.
class ModelFiles : public ::testing::Test {
  protected:
    // Set by SetUp from the process id and the test's name, emptied and refilled by each load, and
    // deleted by TearDown.
    fs::path dir;

    void SetUp() override {
        // The process id keeps test programs that run at the same time apart, and the test's name
        // does the same for the tests of one program, so none deletes another's files.
        dir = fs::temp_directory_path() /
              ("pmsim-models-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a killed process with the same id may have left. A path that doesn't exist
        // is no error for remove_all.
        fs::remove_all(dir);
    }
    void TearDown() override {
        // The object database is global and outlives the fixture, so it is reset here or the next
        // test would start with this one's objects.
        objdb() = ObjDb{};
        fs::remove_all(dir);
    }

    // Writes the files afresh and loads `main` among them. A name that
    // starts with '@' is a symbolic link to the directory its text names.
    bool load(const Files &files, const std::string &main, std::string &err) {
        // The table tests call load many times in one directory. Without this, a file of an
        // earlier case, such as models/pm.json, could still satisfy an include that a later case
        // leaves out.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto &[name, text] : files) {
            if (name[0] == '@') {
                // The text is stored as the link's target, so a relative one is resolved from dir.
                // With "@alias" holding ".", sub/../alias/common.json and common.json are one file
                // under two paths. Reading it twice would define the model "shared" twice, which
                // another case shows to be an error.
                fs::create_directory_symlink(text, dir / name.substr(1));
                continue;
            }
            // A name such as models/pm.json needs its directory first. For a plain name the parent
            // is dir itself, which exists already, and the call does nothing.
            fs::create_directories((dir / name).parent_path());
            // The stream is a temporary that closes at the end of the statement, so the text is on
            // disk before scenario_load opens the file.
            std::ofstream(dir / name) << text;
        }
        return scenario_load((dir / main).string(), {}, err);
    }

    // Searches the objects in order for a full dotted name such as "a.p", module p of node a.
    // Without a match it returns PRIMC_OBJID_INVALID, which must not be used as an index.
    static Objid id_of(const std::string &hname) {
        for (const Object &o : objdb().objects)
            if (obj_hname(o.id) == hname) return o.id;
        return PRIMC_OBJID_INVALID;
    }
    // Gives nullptr when no object has the name. The result points into the global database, so it
    // must not be kept across another load.
    static const Attr *attr(const std::string &hname, const char *name) {
        const Objid id = id_of(hname);
        // Uses the id as an index, which relies on each object standing at the position its id
        // names.
        return id == PRIMC_OBJID_INVALID ? nullptr : objdb().objects[static_cast<size_t>(id)].find_attr(name);
    }
    // The names of a node's modules, in creation order.
    static std::vector<std::string> modules_of(const std::string &node) {
        std::vector<std::string> out;
        for (const ModuleInfo &m : objdb().modules)
            if (m.node == id_of(node)) out.push_back(objdb().objects[static_cast<size_t>(m.id)].name);
        return out;
    }
    // Every object as "id type hname: attribute names", for comparing two
    // databases.
    static std::vector<std::string> layout() {
        // The lines keep the database's order and hold ids, types and attribute names, so a module
        // created in another place changes the result. Attribute values are left out: two
        // databases that differ only in values compare equal.
        std::vector<std::string> out;
        for (const Object &o : objdb().objects) {
            std::string line = std::to_string(o.id) + " " + std::to_string(o.type) + " " + obj_hname(o.id) + ":";
            for (const Attr &a : o.attrs) line += " " + a.name;
            out.push_back(line);
        }
        return out;
    }
};

// A schema for "pm": a double, a symbolic integer and a compound with rows.
const char *const kSchema = R"({"process_models": {"pm": {"attributes": {
    "rate": 2.5,
    "mode": {"symbols": {"Slow": 1, "Fast": 2}, "default": "Slow"},
    "routes": {"type": "compound", "row": {"hops": 1, "via": "none"}}}}}})";

// A scenario including the schema, with a node model "m" of a module "p"
// running "pm" (node model attributes `p_attrs`) and "q" running another
// model; nodes "a" (module values `a_values`) and "b".
std::string scenario(const std::string &p_attrs, const std::string &a_values, const std::string &more_models = "") {
    // The arguments are pasted into the JSON text as they are. p_attrs and a_values go between
    // braces that are already written, so they are members without braces of their own;
    // more_models follows the model "m" and has to begin with a comma.
    return R"({"include": ["models/pm.json"], "node_models": {"m": {"modules": [
        {"name": "p", "process model": "pm", "attributes": {)" +
           p_attrs + R"(}},
        {"name": "q", "process model": "other", "attributes": {"own": 1}}]})" +
           more_models + R"(},
      "nodes": [{"name": "a", "model": "m", "modules": {)" +
           a_values + R"(}}, {"name": "b", "model": "m"}]})";
}

// A base node model "base" (a process, a point-to-point pair, streams both
// ways) and more models (JSON members).
std::string with_base(const std::string &models, const std::string &nodes) {
    // The text in models comes right after the "base" member and so begins with a comma. The two
    // streams have no names of their own; they become strm_0 (p to tx) and strm_1 (rx to p), the
    // names the checks and error texts use.
    return R"({"node_models": {"base": {"attributes": {"role": 1},
        "modules": [{"name": "p", "process model": "pm", "attributes": {"k": 1}},
                    {"name": "tx", "kind": "pt_tx"}, {"name": "rx", "kind": "pt_rx"}],
        "streams": [{"src": "p", "src stream": 0, "dest": "tx", "dest stream": 0},
                    {"src": "rx", "src stream": 0, "dest": "p", "dest stream": 0}]})" +
           models + R"(}, "nodes": [)" + nodes + "]}";
}

// Each case writes its files and loads s.json. An empty error list means the load must succeed and
// check then looks at the database; otherwise the load must fail with a message that holds each
// listed piece.
TEST_F(ModelFiles, SchemasExtendsAndNestedIncludes) {
    struct Case {
        const char *what;
        Files files;
        std::vector<std::string> error;          // substrings of the error; none: the load succeeds
        std::function<void()> check = nullptr;  // after a good load
    };
    // Module p has the name of a base module and replaces it, while extra is new. The first stream
    // leaves p's output 0, as the base's strm_0 does, and takes its place; the second leaves a new
    // source and is added. The merged list is p to extra, rx to p, extra to p's input 1.
    const std::string extended = R"(, "ext": {"extends": "base", "attributes": {"role": 2, "more": "x"},
        "modules": [{"name": "extra", "process model": "pm2"},
                    {"name": "p", "process model": "pm3", "attributes": {"k": 3}}],
        "streams": [{"src": "p", "src stream": 0, "dest": "extra", "dest stream": 0},
                    {"src": "extra", "src stream": 0, "dest": "p", "dest stream": 1}]})";
    // In the transmitter case b2's tx has 2 channels, so a stream to channel 1 fits. The tx that
    // replaces it in "e" has one channel, number 0, and the stream inherited from b2 no longer
    // fits, which is why the message speaks of a base stream.
    const std::vector<Case> cases = {
        {"a schema attribute is a value of a module of its model: node over node model over schema",
         {{"models/pm.json", kSchema}, {"s.json", scenario(R"("rate": 4, "own": "x")", R"("p": {"rate": 7, "mode": "Fast"})")}},
         {},
         [] {
             // Three values compete for rate: 2.5 in the schema, 4 in the node model and 7 on node
             // a. Node b sets nothing and so shows the middle one.
             EXPECT_EQ(attr("a.p", "rate")->dval, 7.0) << "the node's value";
             // The node model writes 4 without a fraction, which alone would read as an integer;
             // the schema's 2.5 makes the attribute a double.
             EXPECT_EQ(attr("b.p", "rate")->type, AttrType::Double) << "the schema's type";
             EXPECT_EQ(attr("b.p", "rate")->dval, 4.0) << "the node model's default, as a double";
             // A symbol is stored as its number: "Fast" is 2 in the schema's table.
             EXPECT_EQ(attr("a.p", "mode")->ival, 2);
             EXPECT_EQ(attr("b.p", "mode")->ival, 1) << "the schema's default";
             EXPECT_EQ(attr("b.p", "mode")->symbols.size(), 2u);
             EXPECT_EQ(attr("b.p", "own")->sval, "x") << "a module's own definition beside the schema";
             ASSERT_NE(attr("b.p", "routes"), nullptr);
             // The schema is tied to the process model's name. Module q sits in the same node
             // model but runs "other", so it gets nothing from "pm".
             EXPECT_EQ(attr("b.q", "rate"), nullptr) << "another model's module has none of the schema";
         }},
        {"a schema attribute given to a module of another model",
         {{"models/pm.json", kSchema}, {"s.json", scenario("", R"("q": {"rate": 1.0})")}},
         {"s.json: nodes[0] \"a\" / modules \"q\": attribute \"rate\": unknown attribute",
          "module \"q\" of node model \"m\""}},
        {"a node value of the wrong type for the schema",
         {{"models/pm.json", kSchema}, {"s.json", scenario("", R"("p": {"mode": "Medium"})")}},
         {"modules \"p\": attribute \"mode\"", "unknown symbol \"Medium\""}},
        {"a node model's definition clashes with the schema's type",
         {{"models/pm.json", kSchema}, {"s.json", scenario(R"("rate": {"type": "string", "default": "fast"})", "")}},
         {"s.json: node_models \"m\" / modules[0] \"p\": attribute \"rate\": must be of type double, not string",
          "process model \"pm\" in", "models/pm.json"}},
        {"a schema declared twice",
         {{"models/pm.json", kSchema},
          {"s.json", R"({"include": ["models/pm.json"], "process_models": {"pm": {"attributes": {}}}})"}},
         {"s.json: process_models \"pm\": process model schema declared twice (also in", "models/pm.json)"}},
        {"a node model written out whole loads beside a schema that agrees",
         {{"models/pm.json", kSchema},
          {"s.json", scenario(R"("rate": {"type": "double", "default": 9.5}, "routes": {"type": "compound",
                 "row": {"hops": 3, "via": "none", "cost": 2.0}, "default": [{}]}, "extra": true)",
                              "")}},
         {},
         [] {
             EXPECT_EQ(attr("b.p", "rate")->dval, 9.5);
             const Attr *routes = attr("b.p", "routes");
             ASSERT_NE(routes, nullptr);
             // A compound attribute holds in ival the id of a separate object, and the rows are
             // that object's children.
             const Object &compound = objdb().objects[static_cast<size_t>(routes->ival)];
             // The default [{}] is one row that sets nothing, so its hops comes from the node
             // model's row definition, 3, and not from the schema's 1.
             ASSERT_EQ(compound.children.size(), 1u) << "its own default rows";
             const Object &row = objdb().objects[static_cast<size_t>(compound.children[0])];
             EXPECT_EQ(row.find_attr("hops")->ival, 3);
             EXPECT_NE(row.find_attr("cost"), nullptr) << "its own row attributes";
             // The JSON value true is stored as the integer 1.
             EXPECT_EQ(attr("b.p", "extra")->ival, 1);
         }},
        {"extends: inherits, adds and replaces a module and a stream",
         {{"s.json", with_base(extended, R"({"name": "n", "model": "ext"})")}},
         {},
         [] {
             EXPECT_EQ(attr("n", "role")->ival, 2) << "the base's attribute, overridden";
             EXPECT_EQ(attr("n", "more")->sval, "x");
             EXPECT_EQ(attr("n.p", "process model")->sval, "pm3") << "replaced whole";
             EXPECT_EQ(attr("n.p", "k")->ival, 3);
             EXPECT_EQ(attr("n.extra", "process model")->sval, "pm2");
             // The order counts because ids follow creation order: p and tx keep the base's places
             // even where the extension redefines a module.
             EXPECT_EQ(modules_of("n"), (std::vector<std::string>{"p", "tx", "rx", "extra"}))
                 << "a replaced module stays in its place, added ones follow the base's";
             // The destination stream is 0 in the base's stream and in its replacement, so this
             // value can't tell them apart. The check of p's output 0 below does.
             EXPECT_EQ(attr("n.strm_0", "dest stream")->ival, 0);
             const Objid replaced = id_of("n.strm_0");
             ASSERT_NE(replaced, PRIMC_OBJID_INVALID);
             const ModuleInfo *p = objdb().module(id_of("n.p"));
             ASSERT_NE(p, nullptr);
             ASSERT_FALSE(p->out.empty());
             EXPECT_EQ(p->out[0].dest_module, id_of("n.extra")) << "the stream out of p's output 0 is the extension's";
             EXPECT_EQ(objdb().module(id_of("n.extra"))->out.at(0).dest_module, id_of("n.p"));
             // Unnamed streams are numbered by their place in the merged list. The replacement
             // keeps place 0 and rx to p keeps 1, so extra to p is strm_2.
             EXPECT_EQ(attr("n.strm_2", "src stream")->ival, 0) << "the added stream after the base's";
             // No stream leads to tx after the replacement, yet the module is still inherited and
             // created.
             EXPECT_NE(objdb().module(id_of("n.tx")), nullptr);
             // Input 0 is fed by the base's rx and input 1 by the added stream from extra.
             EXPECT_EQ(objdb().module(id_of("n.p"))->n_in, 2);
         }},
        {"extends: an unknown base",
         {{"s.json", with_base(R"(, "e": {"extends": "bsae"})", "")}},
         {"s.json: node_models \"e\": \"extends\": unknown node model \"bsae\""}},
        {"extends: an unknown base further down, with the chain",
         {{"s.json", with_base(R"(, "e": {"extends": "d"}, "d": {"extends": "zz"})", "")}},
         {"node_models \"e\": \"extends\": unknown node model \"zz\" (\"d\" extends \"zz\")"}},
        {"extends: a cycle",
         {{"s.json", with_base(R"(, "a": {"extends": "b"}, "b": {"extends": "a"})", "")}},
         {"s.json: node_models \"a\": \"extends\": \"b\" extends \"a\" extends \"b\" (a cycle)"}},
        {"extends: a model extending itself",
         {{"s.json", with_base(R"(, "a": {"extends": "a"})", "")}},
         {"node_models \"a\": \"extends\": \"a\" extends \"a\" (a cycle)"}},
        {"extends: a replaced transmitter has no channel for the base's stream",
         {{"s.json", R"({"node_models": {
               "b2": {"modules": [{"name": "p"}, {"name": "tx", "kind": "pt_tx", "channels": 2}],
                      "streams": [{"src": "p", "src stream": 0, "dest": "tx", "dest stream": 1}]},
               "e": {"extends": "b2", "modules": [{"name": "tx", "kind": "pt_tx"}]}}})"}},
         {"node_models \"e\" / base stream \"strm_0\": \"dest stream\": transmitter \"tx\" has 1 channel(s)"}},
        {"includes: a cycle, named in order",
         {{"s.json", R"({"include": ["inc/x.json"]})"},
          {"inc/x.json", R"({"include": ["y.json"]})"},
          {"inc/y.json", R"({"include": ["../inc/x.json"]})"}},
         {"inc/y.json: include[0]: \"", "inc/x.json\" includes \"", "inc/y.json\" includes \"",
          "inc/x.json\" (a cycle of includes)"}},
        {"includes: a file included twice, by two paths, is read once",
         {{"s.json", R"({"include": ["a.json", "sub/b.json"], "nodes": [{"name": "n", "model": "shared"}]})"},
          {"a.json", R"({"include": ["common.json"]})"},
          {"sub/b.json", R"({"include": ["../alias/common.json"], "link_models": {"l": {"kind": "duplex"}}})"},
          {"@alias", "."},
          {"common.json", R"({"node_models": {"shared": {"modules": [{"name": "p"}]}}})"}},
         {},
         [] { EXPECT_NE(id_of("n.p"), PRIMC_OBJID_INVALID); }},
        {"includes: a model defined in two of them",
         {{"s.json", R"({"include": ["a.json", "b.json"]})"},
          {"a.json", R"({"node_models": {"m": {}}})"},
          {"b.json", R"({"node_models": {"m": {}}})"}},
         {"b.json: node_models \"m\": node model defined twice (also in", "a.json)"}},
        {"includes: what an include file may hold",
         {{"s.json", R"({"include": ["a.json"]})"}, {"a.json", R"({"include": [], "nodes": []})"}},
         {"a.json: unknown key \"nodes\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh string for each case, so a message from an earlier failure can't satisfy a later
        // one.
        std::string err;
        const bool ok = load(c.files, "s.json", err);
        if (c.error.empty()) {
            // A failed ASSERT here leaves the whole test and skips the remaining cases. One inside
            // a check function only leaves that function, and the loop goes on.
            ASSERT_TRUE(ok) << err;
            if (c.check) c.check();
            continue;
        }
        ASSERT_FALSE(ok);
        // The pieces are searched one by one because full paths of the temporary directory stand
        // between them and change from run to run. Their order in the message is not checked.
        for (const std::string &e : c.error) EXPECT_NE(err.find(e), std::string::npos) << "no [" << e << "] in: " << err;
        // The database may still hold the previous case's objects when a load begins, so this also
        // shows that a failing load doesn't leave those behind.
        EXPECT_TRUE(objdb().objects.empty()) << "a failed load leaves the database empty";
    }
}

// A node of an extending model gets the objects, in the same order and
// with the same ids, that the model written out in that order gives.
TEST_F(ModelFiles, AnExtendedModelIsLaidOutAsItsWrittenOutForm) {
    // tx replaces the base's module, more is new, and the stream leaves p's output 1. The base's
    // stream leaves output 0, so this one is added and replaces nothing.
    const std::string ext = R"(, "ext": {"extends": "base",
        "modules": [{"name": "tx", "kind": "pt_tx", "channels": 2}, {"name": "more", "attributes": {"t": [{"x": 1}]}}],
        "streams": [{"src": "p", "src stream": 1, "dest": "tx", "dest stream": 1}]})";
    // The merge done by hand: tx stays second with its 2 channels, more comes last, and the new
    // stream follows the base's two.
    const std::string whole = R"(, "ext": {"attributes": {"role": 1},
        "modules": [{"name": "p", "process model": "pm", "attributes": {"k": 1}},
                    {"name": "tx", "kind": "pt_tx", "channels": 2}, {"name": "rx", "kind": "pt_rx"},
                    {"name": "more", "attributes": {"t": [{"x": 1}]}}],
        "streams": [{"src": "p", "src stream": 0, "dest": "tx", "dest stream": 0},
                    {"src": "rx", "src stream": 0, "dest": "p", "dest stream": 0},
                    {"src": "p", "src stream": 1, "dest": "tx", "dest stream": 1}]})";
    // The extending node comes first, so one object too many or too few in n1 would also shift the
    // ids of n0.
    const std::string nodes = R"({"name": "n1", "model": "ext"}, {"name": "n0", "model": "base"})";
    std::string err;
    ASSERT_TRUE(load({{"s.json", with_base(ext, nodes)}}, "s.json", err)) << err;
    // Copied as text now, since the next load replaces the database.
    const std::vector<std::string> extended = layout();
    ASSERT_TRUE(load({{"s.json", with_base(whole, nodes)}}, "s.json", err)) << err;
    EXPECT_EQ(extended, layout());
    // The layout doesn't show attribute values, so the channel count is checked on the transmitter
    // itself. The database holds the written-out form at this point.
    EXPECT_EQ(objdb().module(id_of("n1.tx"))->tx.size(), 2u);
}

// The worked example of the format's guide, "Shared models", loads as the
// guide reads it: its files are the code blocks that follow each file name.
TEST_F(ModelFiles, TheGuidesSharedModelsExampleLoads) {
    std::ifstream in(PMSIM_SOURCE_DIR "/docs/scenario-format.md");
    ASSERT_TRUE(in);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string doc = whole.str();
    // The newlines on both sides make the text match a whole heading line and not a mention of it
    // in a sentence.
    const size_t section = doc.find("\n### A worked example: shared models\n");
    ASSERT_NE(section, std::string::npos);
    // A "###" heading doesn't match, since a space must follow the second sign. If the section is
    // the last one, end is npos, and the loop still stops because npos is not below npos.
    const size_t end = doc.find("\n## ", section);
    Files files;
    std::string main;
    // The marker is 7 characters long, newline and backquote included, so the file name starts at
    // at + 7 and runs to the next backquote.
    for (size_t at = doc.find("\nFile `", section); at < end; at = doc.find("\nFile `", at + 1)) {
        const size_t name_end = doc.find('`', at + 7);
        const std::string name = doc.substr(at + 7, name_end - at - 7);
        const size_t open = doc.find("```json\n", name_end);
        // The opening fence with its newline is 8 characters, so the text starts at open + 8. It
        // ends before the newline in front of the closing fence.
        const size_t close = doc.find("\n```", open + 8);
        // A block that isn't closed inside the section fails here, before text from beyond it is
        // taken for a file.
        ASSERT_LT(close, end);
        files[name] = doc.substr(open + 8, close - open - 8);
        // The guide has to show the scenario file first; the files after it are the ones it
        // includes.
        if (main.empty()) main = name;
    }
    // The map is keyed by name, so a file shown twice would count once. A changed number of blocks
    // in the guide needs a change here.
    ASSERT_EQ(files.size(), 4u);
    std::string err;
    ASSERT_TRUE(load(files, main, err)) << err;

    // As the guide reads it.
    EXPECT_EQ(attr("client.ip", "gateway")->ival, 0);
    EXPECT_EQ(attr("client.ip", "service_rate")->dval, 10000.0) << "the schema's default";
    EXPECT_EQ(attr("gw.ip", "gateway")->ival, 1) << "the router's default";
    EXPECT_EQ(attr("gw.ip", "service_rate")->dval, 20000.0) << "the node's value";
    EXPECT_EQ(attr("client.app", "server")->sval, "10.0.0.2");
    EXPECT_EQ(attr("server.app", "server")->sval, "") << "the schema's default";
    EXPECT_EQ(attr("server.app", "port")->ival, 7);
    EXPECT_EQ(attr("client.app", "interval")->dval, 0.5) << "the echo host's default";
    EXPECT_EQ(modules_of("client"), (std::vector<std::string>{"ip", "ip_encap", "tx0", "rx0", "app"}));
    EXPECT_EQ(modules_of("gw"), (std::vector<std::string>{"ip", "ip_encap", "tx0", "rx0", "tx1", "rx1"}));
    // The compound's rows are its children, as in the schema tests above, and the router has two
    // of them.
    const Attr *rows = attr("gw.ip", "ip addr info");
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(objdb().objects[static_cast<size_t>(rows->ival)].children.size(), 2u);
}

}  // namespace
