// Radio objects in the scenario: transceivers and their channel rows,
// statistic wires, node velocities; what a bad radio scenario reports when
// it is read, and what stops a run before it starts.
#include <fstream>
#include <sstream>

#include "objdb.h"
#include "radio_test_support.h"

using namespace kt;

namespace {

// Fixture for tests that load a scenario into the process-wide object database and then read it
// back by dotted name such as "lan.n1.tx". The two lookups throw instead of using gtest
// assertions, because they return references and are called inside larger expressions. An uncaught
// throw still fails the test, and a caught one proves that something is absent.
class RadioScenario : public KernelTest {
  protected:
    // The database outlives a test, so it is replaced with an empty one here. References handed
    // out by obj and attr point into it and must not be kept past this point.
    void TearDown() override {
        simk::objdb() = simk::ObjDb{};
        KernelTest::TearDown();
    }
    // Scans the objects in order and compares the full dotted name that obj_hname gives for each
    // id, so the first match wins. The result refers to the element inside the database, not to a
    // copy, and a later load can invalidate it.
    static const simk::Object &obj(const std::string &hname) {
        for (const simk::Object &o : simk::objdb().objects)
            if (simk::obj_hname(o.id) == hname) return o;
        throw std::runtime_error("no object " + hname);
    }
    // Throws the same exception type for a missing object and a missing attribute; only the text
    // tells them apart.
    static const simk::Attr &attr(const std::string &hname, const char *name) {
        const simk::Attr *a = obj(hname).find_attr(name);
        if (!a) throw std::runtime_error(hname + " has no attribute " + name);
        return *a;
    }
};

// The inside of a JSON object without its braces, so the user has to wrap it. It includes a data
// rate because a channel row without one is refused when the scenario is read.
const char *const kTwoChannels = R"("data rate": 1e6, "power": 0.5, "modulation": "dpsk")";

TEST_F(RadioScenario, TransceiversHaveChannelRowsWithTheirDefaults) {
    RadioNet net;
    // Sets velocity_x alone, so that the table below can also see velocity_z at 0.0 when nobody
    // gives it.
    net.nodes = {R"("attributes": {"velocity_x": 1.5})"};
    // The first wire has no name and the second is called "done", which covers both the generated
    // object name and a given one.
    net.statwires = R"({"src":"rx","src stat":"busy","dest":"mac","dest stat":1,"trigger":"rising"},
                       {"name":"done","src":"tx","src stat":"busy","dest":"mac","dest stat":2,"trigger":"falling"})";
    std::string text = net.text();
    // The transmitter's two rows: one with a power and a modulation of its own.
    const std::string at = R"("kind":"ra_tx","channels":[)";
    // Replacing zero characters is an insertion: the new row lands right after the opening
    // bracket, and its trailing comma pushes the existing row from index 0 to index 1. This
    // depends on RadioNet writing the kind and channels keys with exactly the spelling searched
    // for.
    text.replace(text.find(at) + at.size(), 0, std::string("{") + kTwoChannels + "},");
    std::string err;
    // Fatal on failure, since every lookup after it needs a loaded database.
    ASSERT_TRUE(simk::scenario_load_text(text, "radio.json", {}, err)) << err;

    const simk::Object &tx = obj("lan.n1.tx"), &rx = obj("lan.n1.rx");
    EXPECT_EQ(tx.type, PRIMC_OBJTYPE_RA_TX);
    EXPECT_EQ(rx.type, PRIMC_OBJTYPE_RA_RX);
    // A compound attribute keeps an object id in its integer value, and ids index the objects list
    // directly. The path is therefore transmitter, "channel" attribute, compound object, then the
    // children, which are again ids.
    const simk::Object &tx_rows = simk::objdb().objects.at(static_cast<size_t>(attr("lan.n1.tx", "channel").ival));
    EXPECT_EQ(tx_rows.type, PRIMC_OBJTYPE_COMPOUND);
    ASSERT_EQ(tx_rows.children.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const simk::Object &row = simk::objdb().objects.at(static_cast<size_t>(tx_rows.children[k]));
        EXPECT_EQ(row.type, PRIMC_OBJTYPE_RA_TX_CHANNEL);
        // Rows are named by position, which is what makes names like "lan.n1.tx.channel.1" work in
        // the table below.
        EXPECT_EQ(row.name, std::to_string(k));
    }
    // One expected attribute. A non-null text means a string comparison; otherwise value is used,
    // and for an integer attribute it is cast back from double.
    struct Expect {
        const char *object, *attr;
        simk::AttrType type;
        double value;
        const char *text;
    };
    using T = simk::AttrType;
    // Row 0 must keep the inserted power 0.5 and "dpsk" while row 1 shows 0.1 and "bpsk", so
    // values given for one row do not spill into the next.
    const Expect expected[] = {
        {"lan.n1.tx.channel.0", "data rate", T::Double, 1e6, nullptr},
        {"lan.n1.tx.channel.0", "power", T::Double, 0.5, nullptr},
        {"lan.n1.tx.channel.0", "modulation", T::String, 0, "dpsk"},
        {"lan.n1.tx.channel.1", "power", T::Double, 0.1, nullptr},
        {"lan.n1.tx.channel.1", "min frequency", T::Double, 2.4e9, nullptr},
        {"lan.n1.tx.channel.1", "spreading code", T::Double, 0.0, nullptr},
        {"lan.n1.tx.channel.1", "modulation", T::String, 0, "bpsk"},
        {"lan.n1.rx.channel.0", "noise figure", T::Double, 1.0, nullptr},
        {"lan.n1.rx.channel.0", "processing gain", T::Double, 0.0, nullptr},
        {"lan.n1.rx.channel.0", "ecc threshold", T::Double, 0.0, nullptr},
        {"lan.n1.rx.channel.0", "signal lock", T::Integer, 0, nullptr},
        {"lan.n1.tx", "antenna pattern", T::String, 0, ""},
        {"lan.n1.tx", "pointing angle 4", T::Double, 0.0, nullptr},
        {"lan.n1.tx", "propdel model", T::String, 0, "tm_rec_propdel"},
        {"lan.n1.rx", "ecc model", T::String, 0, "tm_rec_ecc"},
        {"lan.n1", "velocity_x", T::Double, 1.5, nullptr},
        {"lan.n1", "velocity_z", T::Double, 0.0, nullptr},
        {"lan.n1.done", "trigger", T::String, 0, "falling"},
        {"lan.n1.done", "dest stat", T::Integer, 2, nullptr},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(std::string(e.object) + " " + e.attr);
        const simk::Attr &a = attr(e.object, e.attr);
        EXPECT_EQ(a.type, e.type);
        // Tests the pointer, not the length, so the expected empty "antenna pattern" is still
        // compared as a string.
        if (e.text)
            EXPECT_EQ(a.sval, e.text);
        else if (e.type == T::Double)
            EXPECT_EQ(a.dval, e.value);
        else
            EXPECT_EQ(a.ival, static_cast<int64_t>(e.value));
    }
    // A missing row would throw the same type, but the table has already read other attributes of
    // both rows, so the throw here can only mean the attribute is absent.
    EXPECT_THROW(attr("lan.n1.rx.channel.0", "power"), std::runtime_error) << "a receiver channel has no power";
    EXPECT_THROW(attr("lan.n1.tx.channel.0", "signal lock"), std::runtime_error);

    const auto &wires = simk::objdb().statwires;
    ASSERT_EQ(wires.size(), 2u);
    // The unnamed wire takes its name from its position, 0, in the node's list.
    EXPECT_EQ(obj("lan.n1.statwire_0").type, PRIMC_OBJTYPE_STATWIRE);
    EXPECT_EQ(wires[0].src, rx.id);
    EXPECT_EQ(wires[0].dest, obj("lan.n1.mac").id);
    EXPECT_EQ(wires[0].dest_index, 1);
    // The trigger word is stored as two flags: "rising" sets the first alone and "falling" the
    // second alone.
    EXPECT_TRUE(wires[0].rising && !wires[0].falling);
    EXPECT_EQ(wires[1].id, obj("lan.n1.done").id);
    EXPECT_TRUE(!wires[1].rising && wires[1].falling);
    EXPECT_GT(wires[0].id, obj("lan.n1.strm_1").id) << "wires come after the node's streams";
}

// Wraps the given fragments in a single node model. Module "p" always comes first, so the module
// under test is index 1 and messages must say modules[1]. There is no nodes list, so an error has
// to come from reading the model itself.
std::string radio_model(const std::string &modules, const std::string &streams = "",
                        const std::string &statwires = "") {
    return R"({"name": "bad", "node_models": {"nm": {"modules": [{"name": "p"}, )" + modules + R"(], "streams": [)" +
           streams + R"(], "statwires": [)" + statwires + "]}}}";
}

TEST_F(RadioScenario, BadRadioScenariosNameTheObjectAndTheAttribute) {
    // The expected strings are fragments of the message, usually one for the place and one for the
    // complaint; all of them must appear, in any order.
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> expected;
    };
    // A valid transmitter with one channel, so the stream and wire cases fail for their own reason
    // only. With one channel the only stream index is 0, which makes "dest stream" 1 the first one
    // out of range.
    const std::string tx = R"({"name": "t", "kind": "ra_tx", "channels": [{"data rate": 1e6}]})";
    // The first case puts a good row before the bad one, so the message has to give channels[1]
    // and not merely the first index. The last case spells out a whole scenario because it needs
    // nodes and a link, which radio_model does not write.
    const Case cases[] = {
        {"a channel without a data rate",
         radio_model(R"({"name": "t", "kind": "ra_tx", "channels": [{"data rate": 1e6}, {"power": 1.0}]})"),
         {"modules[1] \"t\" / channels[1]", "attribute \"data rate\": missing"}},
        {"a channel count",
         radio_model(R"({"name": "r", "kind": "ra_rx", "channels": 4})"),
         {"modules[1] \"r\"", "\"channels\": a radio receiver needs a list", "got 4"}},
        {"no channels", radio_model(R"({"name": "t", "kind": "ra_tx"})"), {"a radio transmitter needs a list"}},
        {"an unknown modulation",
         radio_model(R"({"name": "t", "kind": "ra_tx", "channels": [{"data rate": 1e6, "modulation": "fsk"}]})"),
         {"channels[0]", "attribute \"modulation\": unknown modulation \"fsk\"", "bpsk, qpsk, dpsk, none"}},
        {"a receiver attribute on a transmitter channel",
         radio_model(R"({"name": "t", "kind": "ra_tx", "channels": [{"data rate": 1e6, "noise figure": 2.0}]})"),
         {"channels[0]", "attribute \"noise figure\": unknown channel attribute"}},
        {"a value of the wrong type",
         radio_model(R"({"name": "t", "kind": "ra_tx", "channels": [{"data rate": "fast"}]})"),
         {"channels[0]", "attribute \"data rate\": expected a number"}},
        {"a stage name that is not a text",
         radio_model(R"({"name": "t", "kind": "ra_tx", "channels": [{"data rate": 1e6}],
                         "attributes": {"txdel model": 3}})"),
         {"modules[1] \"t\"", "attribute \"txdel model\": expected a string, got 3"}},
        {"a stream into a radio channel it lacks",
         radio_model(tx, R"({"src": "p", "src stream": 0, "dest": "t", "dest stream": 1})"),
         {"streams[0]", "\"dest stream\"", "1 channel(s)"}},
        {"a wire from a module without busy",
         radio_model(tx, "", R"({"src": "p", "src stat": "busy", "dest": "p", "dest stat": 1, "trigger": "rising"})"),
         {"statwires[0]", "\"src\": module \"p\" has no statistic \"busy\""}},
        {"a wire of another statistic",
         radio_model(tx, "", R"({"src": "t", "src stat": "load", "dest": "p", "dest stat": 1, "trigger": "rising"})"),
         {"statwires[0]", "unknown statistic \"load\""}},
        {"a wire with an unknown trigger",
         radio_model(tx, "", R"({"src": "t", "src stat": "busy", "dest": "p", "dest stat": 1, "trigger": "up"})"),
         {"statwires[0]", "\"trigger\": expected \"rising\", \"falling\" or \"both\", got \"up\""}},
        {"a wire to an unknown module",
         radio_model(tx, "", R"({"src": "t", "src stat": "busy", "dest": "q", "dest stat": 1, "trigger": "both"})"),
         {"statwires[0]", "\"dest\": unknown module \"q\""}},
        {"a wire without its input statistic",
         radio_model(tx, "", R"({"src": "t", "src stat": "busy", "dest": "p", "trigger": "both"})"),
         {"statwires[0]", "\"dest stat\": missing"}},
        {"a radio transmitter on a point-to-point link",
         R"({"node_models": {"nm": {"modules": [{"name": "t", "kind": "ra_tx", "channels": [{"data rate": 1}]},
             {"name": "r", "kind": "pt_rx"}]}}, "nodes": [{"name": "a", "model": "nm"}, {"name": "b", "model": "nm"}],
             "links": [{"name": "L", "kind": "simplex", "ends": [{"node": "a", "transmitter": "t"},
                                                                 {"node": "b", "receiver": "r"}]}]})",
         {"links[0] \"L\" / ends[0]", "not a point-to-point transmitter"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that a message left by an earlier case cannot satisfy this
        // one.
        std::string err;
        ASSERT_FALSE(simk::scenario_load_text(c.text, "bad.json", {}, err));
        for (const std::string &e : c.expected) EXPECT_NE(err.find(e), std::string::npos) << e << " in: " << err;
    }
}

// A transceiver that a stream reaches must name every stage, each a
// procedure of the model libraries, and a statistic wire must end at a
// module with a process; otherwise the run stops before its first event,
// naming the transceiver or wire, the attribute and the name.
TEST_F(RadioScenario, StagesAreFoundWhenTheRunStarts) {
    // node and statwires are JSON fragments handed to RadioNet; an empty statwires adds no wire.
    struct Case {
        const char *what, *node, *statwires;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"an unknown transmitter stage",
         R"("modules": {"tx": {"txdel model": "no_such_txdel"}})",
         "",
         {"Radio transmitter lan.n1.tx", "attribute \"txdel model\"", "no procedure \"no_such_txdel\""}},
        {"an empty receiver stage",
         R"("modules": {"rx": {"snr model": ""}})",
         "",
         {"Radio receiver lan.n1.rx", "attribute \"snr model\" is empty"}},
        {"a wire to a module without a process",
         R"("modules": {"mac": {"process model": ""}})",
         R"({"src":"tx","src stat":"busy","dest":"mac","dest stat":2,"trigger":"both"})",
         {"Statistic wire lan.n1.statwire_0", "destination module lan.n1.mac has no process model"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before the hook is set and the run starts, because the empty-journal check at the
        // end of the loop must not see notes from an earlier case.
        tm_reset();
        // Leaves a note if the process of "mac" is ever entered, which turns "nothing ran" into
        // something the test can check.
        tm_hooks()["mac"] = [](TmHookCtx &) { note("a process ran"); };
        RadioNet net;
        net.nodes = {c.node};
        net.statwires = c.statwires;
        auto r = run_text(net.text());
        // These scenarios can be read, so the complaint is looked for in the run's fatal lines and
        // not in a load error.
        EXPECT_EQ(r.status, 1);
        const std::string lines = joined(r.fatal_lines);
        for (const std::string &e : c.expected) EXPECT_NE(lines.find(e), std::string::npos) << e << " in: " << lines;
        EXPECT_TRUE(tm_journal().empty()) << "the run did not start";
    }

    // A transceiver no stream reaches needs no stages.
    tm_reset();
    // The model has no streams at all, so neither transceiver is reached, and the run must end
    // with status 0.
    const std::string idle = R"({"name": "idle", "node_models": {"nm": {"modules": [
        {"name": "t", "kind": "ra_tx", "channels": [{"data rate": 1e6}]},
        {"name": "r", "kind": "ra_rx", "channels": [{"data rate": 1e6}]}]}},
      "nodes": [{"name": "a", "model": "nm"}]})";
    auto r = run_text(idle);
    EXPECT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
}

// The wireless LAN example of the format's guide loads and means what the
// guide's reading of it says.
TEST_F(RadioScenario, TheGuidesWirelessExampleLoadsAsItIsRead) {
    // The source directory macro is a string literal joined to the path at compile time, so the
    // test reads the guide from the source tree and needs that tree when it runs.
    std::ifstream in(PMSIM_SOURCE_DIR "/docs/scenario-format.md");
    ASSERT_TRUE(in) << "docs/scenario-format.md not found";
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string doc = whole.str();
    // The inner search finds the heading and the outer one the first JSON block after it. If the
    // heading is gone, the outer search starts at npos and also returns npos, so the one assertion
    // below covers both.
    const size_t start = doc.find("```json\n", doc.find("### A wireless LAN"));
    ASSERT_NE(start, std::string::npos);
    // The opening fence, "```json" plus its newline, is 8 characters long. Searching from start +
    // 8 skips it, as otherwise the opening fence would be found as the closing one.
    const size_t end = doc.find("```", start + 8);
    std::string err;
    ASSERT_TRUE(simk::scenario_load_text(doc.substr(start + 8, end - start - 8), "wlan.json", {}, err)) << err;

    for (const char *node : {"bss.ap", "bss.sta_1", "bss.sta_2"}) {
        SCOPED_TRACE(node);
        const std::string n = node;
        for (const char *xcvr : {".tx", ".rx"}) {
            const simk::Object &rows = simk::objdb().objects.at(static_cast<size_t>(attr(n + xcvr, "channel").ival));
            ASSERT_EQ(rows.children.size(), 4u);
            // Indexed by row, so the order of the channels counts: row 3 must be the 11e6 one.
            const double rates[] = {1e6, 2e6, 5.5e6, 11e6};
            for (size_t k = 0; k < 4; ++k) {
                const std::string row = n + xcvr + ".channel." + std::to_string(k);
                EXPECT_EQ(attr(row, "data rate").dval, rates[k]);
                EXPECT_EQ(attr(row, "bandwidth").dval, 22e6);
                EXPECT_EQ(attr(row, "min frequency").dval, 2.401e9);
            }
        }
        EXPECT_EQ(attr(n + ".tx.channel.3", "power").dval, 0.1);
        EXPECT_EQ(attr(n + ".rx", "ecc model").sval, "wlan_ecc");
        ASSERT_EQ(simk::objdb().module(obj(n + ".mac").id)->out.size(), 4u) << "data on streams 1 to 3, control on 0";
    }
    // The two stations differ here, which shows that the velocity belongs to the node and is not
    // shared among them.
    EXPECT_EQ(attr("bss.sta_2", "velocity_x").dval, 1.5);
    EXPECT_EQ(attr("bss.sta_1", "velocity_x").dval, 0.0);
    // Another compound attribute: its integer value leads to the parent object, whose first child
    // holds the parameters. attr wants a dotted name, so the child's id is turned back into one
    // below.
    const simk::Object &ap_params =
        simk::objdb().objects.at(static_cast<size_t>(attr("bss.ap.mac", "Wireless LAN Parameters").ival));
    EXPECT_EQ(attr(simk::obj_hname(ap_params.children.at(0)), "Access Point Functionality").ival, 1);
    const auto &wires = simk::objdb().statwires;
    // Six wires over three nodes. The checks by index rely on those of bss.ap being stored first,
    // the receiver's before the transmitter's.
    ASSERT_EQ(wires.size(), 6u);
    EXPECT_EQ(wires[0].src, obj("bss.ap.rx").id);
    EXPECT_EQ(wires[0].dest_index, 1);
    EXPECT_TRUE(wires[0].rising && !wires[0].falling);
    EXPECT_EQ(wires[1].src, obj("bss.ap.tx").id);
    EXPECT_EQ(wires[1].dest_index, 2);
    EXPECT_TRUE(!wires[1].rising && wires[1].falling);
}

}  // namespace
