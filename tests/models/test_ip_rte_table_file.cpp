// The routing-table export and import file (ip_rte_table_file), on the
// shipped host, router, host scenario run with its model directory in a
// temporary directory: the exported text, the import into the same
// network, the import's consistency checks and the refused "net_name".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ip_cmn_rte_table.h"
#include "ip_rte_proto_stub.h"
#include "ip_rte_table_file.h"
#include "ip_scenario_run.h"
#include "log_text_expectations.h"

using namespace ipscn;

namespace {

// The text file is parsed on the first call and kept in the function's static map. Later calls
// only look up the key and fill in the values, so expected log entries come from the data file
// rather than from literals here.
std::string log_text(const std::string &key, const std::vector<std::string> &values) {
    static const std::map<std::string, std::string> texts =
        mt::log_texts_read(PMSIM_TEST_DATA_DIR "/ip_log_expected.txt");
    return mt::log_text_filled(texts, key, values);
}

// Gives each test its own directory, which run_net names as the model directory. An export in one
// run and an import in the next therefore meet in the same place, and file() and write() let a
// test read or alter the file in between.
class IpRteTableFile : public kt::KernelTest {
  protected:
    void SetUp() override {
        kt::KernelTest::SetUp();
        // mkdtemp overwrites the six X characters in place and returns the same array, so the
        // pattern must be a writable local array and not a pointer to a literal. The string member
        // keeps a copy after the array is gone.
        char pattern[] = "/tmp/pmsim_rtf_XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override {
        // Removal is recursive because an export leaves its file in the directory.
        std::filesystem::remove_all(dir);
        kt::KernelTest::TearDown();
    }
    // Returns the whole file as one string. A file that can't be opened gives an empty string, so
    // a missing export shows up in the caller's search or comparison, not here.
    std::string file(const std::string &name) const {
        std::ifstream in(dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is complete on disk before the next run reads it.
    void write(const std::string &name, const std::string &text) const { std::ofstream(dir + "/" + name) << text; }

    // Host, router (two static rows: one with host bits, one with mask
    // "0.0.0.0"), host; the router's route table as text at 1.0.
    // With `ospf`, the router also has an "ospf" module running the
    // routing-protocol stand-in, and `extra` adds its text to the check's.
    Outcome run_net(const std::string &mode, const std::string &net_name = "tnet", bool ospf = false,
                    std::function<std::string()> extra = nullptr) {
        Scenario s;
        // Without the flag, the scenario keeps the plain "ip_router" model. With it, node "r" uses
        // the model "router_ospf" declared here, so the name must match the one given to the node
        // below.
        if (ospf)
            s.models = {wired_model("router_ospf", "ip_router", 2,
                                    R"(, {"name": "ospf", "process model": "ip_rte_proto_stub", )"
                                    R"("attributes": {"routing protocol": "ospf", "router id": "9.9.9.9"}})")};
        // This is a JSON fragment starting with a comma, because it is added after other members
        // of the scenario text. It makes the temporary directory the place where the routes file
        // is written and looked for.
        s.extra = R"(, "model_dirs": [")" + dir + R"("])";
        s.nodes = {
            node(
                "a", "ip_host",
                R"("default gateway": "10.0.1.1", "ip addr info": [{"address": "10.0.1.2", "subnet mask": "255.255.255.0"}])"),
            node("r", ospf ? "router_ospf" : "ip_router",
                 R"("ip addr info": [{"address": "10.0.1.1", "subnet mask": "255.255.255.0"},
                            {"address": "10.0.2.1", "subnet mask": "255.255.255.0"}],
                           "static routing table": [
                            {"Destination Address": "192.168.7.9", "Subnet Mask": "255.255.255.0", "Next Hop": "10.0.2.2"},
                            {"Destination Address": "10.1.0.0", "Subnet Mask": "0.0.0.0", "Next Hop": "10.0.2.2"}])"),
            node(
                "b", "ip_host",
                R"("default gateway": "10.0.2.1", "ip addr info": [{"address": "10.0.2.2", "subnet mask": "255.255.255.0"}])")};
        s.links = {link("L1", "a", 0, "r", 0), link("L2", "r", 1, "b", 0)};
        return run(s,
                   [extra] {
                       // The lookup yields the address of the module's state variable, not its
                       // value. One more dereference is needed to reach the table itself.
                       void *addr = nullptr;
                       prim_ima_obj_svar_get(obj("r.ip"), "ip_route_table", &addr);
                       auto *table = *static_cast<IpT_Cmn_Rte_Table **>(addr);
                       std::string out;
                       PrgT_List *routes = ip_cmn_rte_table_route_list_get(table);
                       for (int i = 0; i < prim_prg_list_size(routes); i++) {
                           auto *r = static_cast<IpT_Cmn_Rte_Table_Entry *>(prim_prg_list_access(routes, i));
                           out += mt::dotted(r->dest) + "/" + mt::dotted(r->mask) + " via " + mt::dotted(r->next_hop) +
                                  " proto " + std::to_string(r->src_proto) + " metric " + std::to_string(r->metric) +
                                  " dist " + std::to_string(r->admin_distance) + " port " +
                                  std::to_string(r->port_info.major_port) + "; ";
                       }
                       // The router's routes are turned into text before the extra function is
                       // called. Anything that function changes is therefore missing from the part
                       // before the bar, and it has to report such changes itself. A null function
                       // leaves the route text alone.
                       return extra ? out + "| " + extra() : out;
                   },
                   {{"IP Interface Addressing Mode", "Manually Addressed"},
                    {"IP Routing Table Export/Import", mode},
                    {"net_name", net_name}});
    }
    std::string dir;
};

// The fixed opening of an exported file, compared character for character. The double space before
// "set to" and the space at the end of the line before "Import" belong to the expected text and
// must stay.
const char *kHeader =
    "# This file contains the IP routing tables built by various routing protocols in\n"
    "# the network model.\n\n"
    "# It is intended to be used as a mechanism whereby dynamic routing information\n"
    "# is recorded and reused to avoid running IP routing protocols in multiple\n"
    "# simulations of the same network. This feature should be used only when router\n"
    "# connectivities in the network (and hence their routing tables) do not change\n"
    "# during the course of the simulation.\n\n"
    "# This file is produced each time a simulation is run with the simulation\n"
    "# attribute \"Routing Table Export/Import\"  set to \"Export\". Multiple runs for\n"
    "# the same network model will successively overwrite this file.\n\n"
    "# The contents of this file can be imported into the network model by running a\n"
    "# simulation with the simulation attribute \"Routing Table Export/Import\" to \n"
    "# \"Import\".\n\n"
    "# In order for this to work correctly, there should be no change in the network\n"
    "# whose simulation produced this file, and the network that is importing it\n"
    "# contents. In other words, the \"Export\" scenario and the \"Import\" scenario\n"
    "# should be the same.\n\n"
    "# Warning: Modification of this file by the user can lead to unexpected simulation\n"
    "# results.\n\n";

// Exports from one run and checks the file as a whole, then imports it in a second run of the same
// scenario. The two route lists are compared with separate literals because the port, and the
// destinations with bits outside the mask, differ between them.
TEST_F(IpRteTableFile, ExportThenImportGivesTheSameRoutes) {
    const Outcome exported = run_net("1");
    ASSERT_EQ(exported.result.status, 0) << exported.fatal();
    const std::string text = file("tnet-ip_routes.gdf");
    const std::string dashes = "#" + std::string(65, '-') + "\n";
    // The module's object id, as the run numbered it.
    const size_t counts = text.find("#Module Object ID, Table Size, Number of Interfaces\n");
    ASSERT_NE(counts, std::string::npos) << text;
    // 52 is the length of the heading line including its newline, so the id starts at counts + 52
    // and runs to the next comma. Changing the heading means changing this number too.
    const std::string module_id = text.substr(counts + 52, text.find(',', counts + 52) - counts - 52);
    EXPECT_EQ(text,
              std::string(kHeader) + "\nSTART_ROUTING_TABLE\n#Module Object ID, Table Size, Number of Interfaces\n" +
                  module_id + ",2,0,1\n#Module Hierarchical Name:\nr.ip\n#Interface Information: None\n" +
                  "#IP Static Routing Table Contents:\n" + dashes + "#Dest Address,Subnet Mask,Next Hop\n" + dashes +
                  "192.168.7.9,255.255.255.0,10.0.2.2\n10.1.0.0,255.0.0.0,10.0.2.2\nEND_ROUTING_TABLE\n\n");
    EXPECT_EQ(exported.checked,
              "192.168.7.0/255.255.255.0 via 10.0.2.2 proto 6 metric 0 dist 0 port 2147483646; "
              "10.0.0.0/255.0.0.0 via 10.0.2.2 proto 6 metric 0 dist 0 port 2147483646; \n");

    // The imported destination stays as written in the file.
    const Outcome imported = run_net("2");
    ASSERT_EQ(imported.result.status, 0) << imported.fatal();
    // Imported rows carry port -1, where the exporting run had 2147483646.
    EXPECT_EQ(imported.checked,
              "192.168.7.9/255.255.255.0 via 10.0.2.2 proto 6 metric 0 dist 0 port -1; "
              "10.1.0.0/255.0.0.0 via 10.0.2.2 proto 6 metric 0 dist 0 port -1; \n");
}

// Hand-edited files: each inconsistency ends the run with its texts.
TEST_F(IpRteTableFile, InconsistentImportFilesEndTheRun) {
    // One real export supplies the base text. Each case edits its own copy, so a case differs from
    // a valid file in one place and the reported inconsistency can be tied to that edit.
    ASSERT_EQ(run_net("1").result.status, 0);
    const std::string good = file("tnet-ip_routes.gdf");
    const size_t counts = good.find(",2,0,1\n");
    ASSERT_NE(counts, std::string::npos);
    // Searching backwards from the comma finds the newline before the counts line. The characters
    // between them are the module id, which depends on the run and can't be written as a literal.
    const size_t id_start = good.rfind('\n', counts) + 1;
    const std::string id = good.substr(id_start, counts - id_start);
    // Skipping 6 characters drops ",2,0,1" but keeps the newline, so the replacement line is
    // passed without one.
    auto with_counts = [&](const std::string &line) {
        return good.substr(0, id_start) + line + good.substr(counts + 6);
    };
    const std::string lines3 =
        "The program detected inconsistencies in the imported routing table\nthat was exported from a particular "
        "node. See the most recent\nsimulation log message for details.\n";
    // Uses EXPECT with a guard because an ASSERT returns without a value, which a lambda returning
    // a string can't do. Without the guard, replacing at npos would throw.
    auto replaced = [&good](const std::string &from, const std::string &to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    auto inconsistency = [](const std::string &what, const std::string &module, const std::string &count) {
        return log_text("ipnl_rte_table_import_inconsistency_log_write", {"tnet-ip_routes", what, module, count});
    };
    // The columns of a counts line that does not split are not read: the
    // entry names no module (0x80000001).
    const struct {
        // The last value of a line count entry is the stated table size plus 4, for the start,
        // counts, name and end lines. Size 3 gives 7, more than the 6 lines present; size 1 gives
        // 5, and size -5 gives -1.
        std::string text, expected, log;
    } cases[] = {
        {with_counts(id + ",2,0"),
         "The program detected inconsistencies in the imported routing table.\n"
         "See simulation log message for further details.\n",
         inconsistency("columns", "-2147483647", "4")},
        {with_counts(id + ",3,0,1"), lines3, inconsistency("lines", id, "7")},  // the last block
        {with_counts(id + ",1,0,1"), lines3, inconsistency("uncommented lines", id, "5")},
        {with_counts(id + ",-5,0,1"), lines3, inconsistency("lines", id, "-1")},  // a negative count
        {[&] {
             // The newlines around the name limit the match to the module's name line. The
             // replacement has the same six characters, so just the name changes.
             std::string t = good;
             t.replace(t.find("\nr.ip\n"), 6, "\nx.ip\n");
             return t;
         }(),
         "This simulation was executed so that previously saved IP routing tables \n",
         log_text("ipnl_rte_table_import_diff_ntwrk_log_write", {"tnet-ip_routes"})},
        // The second route line is uncommented line 4: reported as 4 + 9.
        {[&] {
             // 300 is above the largest octet value, 255, so the first column of that route line
             // is the one reported.
             std::string t = good;
             t.replace(t.find("10.1.0.0,"), 9, "10.1.0.300,");
             return t;
         }(),
         lines3,
         log_text("ipnl_rte_table_import_static_tbl_error_log_write:column", {"13", "1", "Destination Address"})},
        {[&] {
             // The inserted "1," gives this route line four columns instead of three, so the entry
             // is about the column count and not about a single column.
             std::string t = good;
             t.replace(t.find("10.1.0.0,"), 9, "10.1.0.0,1,");
             return t;
         }(),
         lines3, log_text("ipnl_rte_table_import_static_tbl_error_log_write:count", {"13", "3"})},
        // Texts the lenient parse would read as addresses (10.1.0.0, 10.0.2.0).
        {replaced("10.1.0.0,", "10.1.0.x,"), lines3,
         log_text("ipnl_rte_table_import_static_tbl_error_log_write:column", {"13", "1", "Destination Address"})},
        {replaced("10.1.0.0,255.0.0.0,10.0.2.2", "10.1.0.0,255.0.0.0,10.0.2"), lines3,
         log_text("ipnl_rte_table_import_static_tbl_error_log_write:column", {"13", "3", "Next Hop"})},
    };
    for (const auto &c : cases) {
        write("tnet-ip_routes.gdf", c.text);
        const Outcome o = run_net("2");
        EXPECT_EQ(o.result.status, 1);
        // Only the beginning is compared, since the fatal text may continue after the expected
        // lines.
        EXPECT_EQ(o.fatal().substr(0, c.expected.size()), c.expected) << c.text;
        // The import's notice, then the entry of the inconsistency.
        EXPECT_EQ(o.logs, (std::vector<std::string>{log_text("ipnl_rte_table_from_file_log_write", {}), c.log}))
            << c.text;
    }
}

// A "net_name" that is a path writes no export and ends an import; an
// import without its file ends the run naming the file sought.
TEST_F(IpRteTableFile, RefusedNetNameAndMissingFile) {
    // With this name the file would land in the parent of the temporary directory. The run still
    // has to finish normally, and both places are then checked for a stray file.
    const Outcome exported = run_net("1", "../tnet");
    EXPECT_EQ(exported.result.status, 0) << exported.fatal();
    EXPECT_FALSE(std::filesystem::exists(dir + "/../tnet-ip_routes.gdf"));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // The refused name still appears in the message, so the import ends as it does for a file that
    // can't be opened.
    const std::string expected =
        "Unable to open the external file ../tnet-ip_routes.gdf\n"
        "Currently the simulation attribute \"IP Routing Table Export/Import\" is set to "
        "\"Import\".\n";
    EXPECT_EQ(run_net("2", "../tnet").fatal().substr(0, expected.size()), expected);
    // 53 is the length of the expected text, which ends with the file name built from "net_name".
    EXPECT_EQ(run_net("2", "absent").fatal().substr(0, 53), "Unable to open the external file absent-ip_routes.gdf");
}

// A block of another table type goes to the module it names, with its
// start and end positions among the uncommented lines, and the import runs
// once however often it is called.
TEST_F(IpRteTableFile, NonStaticBlockReachesItsRoutingProtocolOnce) {
    // The id of "r.ospf" is known only inside a simulation, so the exporting run's extra function
    // stores it here. The import run uses the same scenario, and the block reaches its module only
    // if the id is the same there.
    std::string ospf_id;
    const Outcome exported = run_net("1", "tnet", true, [&ospf_id] {
        ospf_id = std::to_string((int)obj("r.ospf"));
        return std::string();
    });
    ASSERT_EQ(exported.result.status, 0) << exported.fatal();
    // An empty id would mean the extra function never ran, and the block below would then name no
    // module.
    ASSERT_FALSE(ospf_id.empty());
    // Uncommented lines: the static block 0 to 5, this block 6 to 10.
    write("tnet-ip_routes.gdf", file("tnet-ip_routes.gdf") + "START_ROUTING_TABLE\n#counts\n" + ospf_id +
                                    ",1,0,2\n#name\nr.ospf\n10.9.0.0,255.255.0.0,10.0.2.2\nEND_ROUTING_TABLE\n");
    const Outcome imported = run_net("2", "tnet", true, [] {
        // Calls the import once more at check time. A repeated import would show as a second entry
        // in the received list or as additional routes.
        ip_cmn_rte_table_export_import_intrpt_send();
        void *addr = nullptr;
        prim_ima_obj_svar_get(obj("r.ospf"), "received_list", &addr);
        auto *received = *static_cast<PrgT_List **>(addr);
        std::string out;
        for (int i = 0; i < prim_prg_list_size(received); i++) {
            auto *r = static_cast<IpT_Rte_Proto_Stub_Ici *>(prim_prg_list_access(received, i));
            out += "code " + std::to_string(r->code) + " lines " + std::to_string(r->start_marker) + " to " +
                   std::to_string(r->end_marker) + "; ";
        }
        // The routes are counted again after the second call, because the list printed before the
        // bar was built earlier.
        void *table = nullptr;
        prim_ima_obj_svar_get(obj("r.ip"), "ip_route_table", &table);
        return out + "routes " +
               std::to_string(
                   prim_prg_list_size(ip_cmn_rte_table_route_list_get(*static_cast<IpT_Cmn_Rte_Table **>(table))));
    });
    ASSERT_EQ(imported.result.status, 0) << imported.fatal();
    EXPECT_EQ(imported.checked,
              "192.168.7.9/255.255.255.0 via 10.0.2.2 proto 6 metric 0 dist 0 port -1; "
              "10.1.0.0/255.0.0.0 via 10.0.2.2 proto 6 metric 0 dist 0 port -1; | code 1 lines 6 to 10; routes 2\n");
}

}  // namespace
