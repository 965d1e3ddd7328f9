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
#include "ip_scenario_run.h"

using namespace ipscn;

namespace {

class IpRteTableFile : public kt::KernelTest {
  protected:
    void SetUp() override {
        kt::KernelTest::SetUp();
        char pattern[] = "/tmp/pmsim_rtf_XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        kt::KernelTest::TearDown();
    }
    std::string file(const std::string &name) const {
        std::ifstream in(dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string &name, const std::string &text) const { std::ofstream(dir + "/" + name) << text; }

    // Host, router (two static rows: one with host bits, one with mask
    // "0.0.0.0"), host; the router's route table as text at 1.0.
    Outcome run_net(const std::string &mode, const std::string &net_name = "tnet") {
        Scenario s;
        s.extra = R"(, "model_dirs": [")" + dir + R"("])";
        s.nodes = {
            node(
                "a", "ip_host",
                R"("default gateway": "10.0.1.1", "ip addr info": [{"address": "10.0.1.2", "subnet mask": "255.255.255.0"}])"),
            node("r", "ip_router",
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
                   [] {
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
                       return out;
                   },
                   {{"IP Interface Addressing Mode", "Manually Addressed"},
                    {"IP Routing Table Export/Import", mode},
                    {"net_name", net_name}});
    }
    std::string dir;
};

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

TEST_F(IpRteTableFile, ExportThenImportGivesTheSameRoutes) {
    const Outcome exported = run_net("1");
    ASSERT_EQ(exported.result.status, 0) << exported.fatal();
    const std::string text = file("tnet-ip_routes.gdf");
    const std::string dashes = "#" + std::string(65, '-') + "\n";
    // The module's object id, as the run numbered it.
    const size_t counts = text.find("#Module Object ID, Table Size, Number of Interfaces\n");
    ASSERT_NE(counts, std::string::npos) << text;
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
    EXPECT_EQ(imported.checked,
              "192.168.7.9/255.255.255.0 via 10.0.2.2 proto 6 metric 0 dist 0 port -1; "
              "10.1.0.0/255.0.0.0 via 10.0.2.2 proto 6 metric 0 dist 0 port -1; \n");
}

// Hand-edited files: each inconsistency ends the run with its texts.
TEST_F(IpRteTableFile, InconsistentImportFilesEndTheRun) {
    ASSERT_EQ(run_net("1").result.status, 0);
    const std::string good = file("tnet-ip_routes.gdf");
    const size_t counts = good.find(",2,0,1\n");
    ASSERT_NE(counts, std::string::npos);
    const size_t id_start = good.rfind('\n', counts) + 1;
    const std::string id = good.substr(id_start, counts - id_start);
    auto with_counts = [&](const std::string &line) {
        return good.substr(0, id_start) + line + good.substr(counts + 6);
    };
    const std::string lines3 =
        "The program detected inconsistencies in the imported routing table\nthat was exported from a particular "
        "node. See the most recent\nsimulation log message for details.\n";
    const struct {
        std::string text, expected;
    } cases[] = {
        {with_counts(id + ",2,0"),
         "The program detected inconsistencies in the imported routing table.\n"
         "See simulation log message for further details.\n"},
        {with_counts(id + ",3,0,1"), lines3},   // the last block: "lines"
        {with_counts(id + ",1,0,1"), lines3},   // "uncommented lines"
        {with_counts(id + ",-5,0,1"), lines3},  // a negative count
        {[&] {
             std::string t = good;
             t.replace(t.find("\nr.ip\n"), 6, "\nx.ip\n");
             return t;
         }(),
         "This simulation was executed so that previously saved IP routing tables \n"},
        {[&] {
             std::string t = good;
             t.replace(t.find("10.1.0.0,"), 9, "10.1.0.300,");
             return t;
         }(),
         lines3},
    };
    for (const auto &c : cases) {
        write("tnet-ip_routes.gdf", c.text);
        const Outcome o = run_net("2");
        EXPECT_EQ(o.result.status, 1);
        EXPECT_EQ(o.fatal().substr(0, c.expected.size()), c.expected) << c.text;
    }
}

// A "net_name" that is a path writes no export and ends an import; an
// import without its file ends the run naming the file sought.
TEST_F(IpRteTableFile, RefusedNetNameAndMissingFile) {
    const Outcome exported = run_net("1", "../tnet");
    EXPECT_EQ(exported.result.status, 0) << exported.fatal();
    EXPECT_FALSE(std::filesystem::exists(dir + "/../tnet-ip_routes.gdf"));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    const std::string expected =
        "Unable to open the external file ../tnet-ip_routes.gdf\n"
        "Currently the simulation attribute \"IP Routing Table Export/Import\" is set to "
        "\"Import\".\n";
    EXPECT_EQ(run_net("2", "../tnet").fatal().substr(0, expected.size()), expected);
    EXPECT_EQ(run_net("2", "absent").fatal().substr(0, 53), "Unable to open the external file absent-ip_routes.gdf");
}

}  // namespace
