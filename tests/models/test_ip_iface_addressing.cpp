// The IP interface addressing mode and the address export file: the mode of
// every attribute text, the file's exact text for a few routers, where it
// goes, a second run replacing it, and names or places that cannot be
// written, which warn once per simulation and write nothing.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ip_addr_v4.h"
#include "ip_iface_addressing.h"
#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"

namespace {

namespace fs = std::filesystem;
using mt::addr;

// ---- the mode ----

class IpIfaceAddressing : public mt::FreshLibrary {};

// Each case runs a simulation of its own, because the mode comes from an attribute that is set in
// the scenario before the run starts.
TEST_F(IpIfaceAddressing, ModeOfEveryAttributeText) {
    struct Case {
        std::string attribute;  // the simulation attribute's JSON member, "" for none
        int mode;
    };
    // Text that is absent or matches none of the names gives 0. The last two cases give a symbol
    // and a number that disagree with the mode: "Manual" is stored as 1 but gives 0, since its
    // text matches nothing, while "Manually Addressed/Export" is stored as 2 but gives 3.
    const std::vector<Case> cases = {
        {"", 0},
        {R"("IP Interface Addressing Mode":"Auto Addressed")", 0},
        {R"("IP Interface Addressing Mode":"Auto Addressed/Export")", 1},
        {R"("IP Interface Addressing Mode":"Manually Addressed")", 2},
        {R"("IP Interface Addressing Mode":"Manually Addressed/Export")", 3},
        {R"("IP Interface Addressing Mode":"Import")", 4},
        {R"("IP Interface Addressing Mode":"auto addressed/export")", 0},  // letter case counts
        {R"("IP Interface Addressing Mode":"Manually Addressed ")", 0},
        {R"("IP Interface Addressing Mode":"")", 0},
        // An integer attribute with symbols is read by its symbol.
        {R"("IP Interface Addressing Mode":{"type":"integer","value":"Manual",
            "symbols":{"Auto Addressed":0,"Manual":1,"Manually Addressed/Export":2}})",
         0},
        {R"("IP Interface Addressing Mode":{"type":"integer","value":"Manually Addressed/Export",
            "symbols":{"Auto Addressed":0,"Manually Addressed/Export":2}})",
         3},
    };
    for (const auto &c : cases) {
        std::vector<int> modes;
        tm_hooks()["a"] = [&modes](TmHookCtx &h) {
            if (h.invocation != 0) return;
            kt::std_library_reset();
            // Asked twice after one reset, so that an answer which changes between the first call
            // and a later one shows up.
            modes.push_back(ip_iface_addressing_mode_determine());
            modes.push_back(ip_iface_addressing_mode_determine());
        };
        kt::Scenario s;
        s.module("a");
        s.extra_attributes = c.attribute;
        auto r = kt::run(s);
        ASSERT_EQ(r.status, 0) << c.attribute << r.error << kt::joined(r.fatal_lines);
        // The vector stays empty if the hook never ran, so this comparison also fails when no mode
        // was read at all.
        EXPECT_EQ(modes, (std::vector<int>{c.mode, c.mode})) << c.attribute;
    }
}

// ---- the export file ----

// A directory of its own for each test, removed at the end.
class IpIfaceExport : public mt::FreshLibrary {
  protected:
    void SetUp() override {
        mt::FreshLibrary::SetUp();
        std::string pattern = (fs::path(testing::TempDir()) / "ip_iface_export_XXXXXX").string();
        // mkdtemp replaces the six X characters in the string's own buffer, so the pattern must be
        // a writable string, and it holds the real path afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        fs::remove_all(dir);
        mt::FreshLibrary::TearDown();
    }
    // Root of everything a test creates; subdirectories made by a test go below it, so that one
    // remove_all clears them.
    fs::path dir;
};

// One interface of a router's table.
struct Iface {
    // Printed in the first column as it stands. It need not match the position in the table: the
    // only interface of r3 has index 12.
    int index;
    IpT_Address address, mask;
    const char *link;  // link name in subnet "campus", nullptr for none
};

// Subnet "campus": routers r1, r2 and r3 (each an ip module with a
// transmitter and a receiver), r1 and r3 joined by the duplex link "L1".
// top: more members of the top ("name", "model_dirs"); attributes: more
// simulation attributes.
std::string network(const std::string &top, const std::string &attributes) {
    // The two arguments join differently: a non-empty top must end with a comma, because
    // "attributes" follows it directly, while attributes comes without a leading comma, which is
    // added here. The transmitter and receiver of r2 stay without a link.
    return "{" + top + R"("attributes":{"duration":1.0)" + (attributes.empty() ? "" : "," + attributes) + R"(},
      "node_models":{"router":{"modules":[{"name":"ip","process model":"tm_hook"},
          {"name":"tx","kind":"pt_tx"},{"name":"rx","kind":"pt_rx"}],
        "streams":[{"src":"ip","src stream":0,"dest":"tx","dest stream":0},
                   {"src":"rx","src stream":0,"dest":"ip","dest stream":0}]}},
      "subnets":[{"name":"campus",
        "nodes":[{"name":"r1","model":"router"},{"name":"r2","model":"router"},{"name":"r3","model":"router"}],
        "links":[{"name":"L1","kind":"duplex","ends":[{"node":"r1","transmitter":"tx","receiver":"rx"},
                                                       {"node":"r3","transmitter":"tx","receiver":"rx"}]}]}]})";
}

// Runs inside a module's hook, where the parent of the current process's module is the node. It
// gives the short name, such as "r1", which is the key used in Tables, and not "campus.r1" as in
// the file.
std::string node_name() {
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
    return name;
}

using Tables = std::map<std::string, std::vector<Iface>>;

// Exports the table of each router named in tables, as the router would
// once its table is complete; the journal notes each router's return.
simk::RunResult run_exports(const std::string &top, const std::string &attributes, const Tables &tables) {
    tm_reset();
    // All three routers share this hook, since each names its module "ip", and the node name tells
    // them apart. The tables are captured by reference, so they must outlive the run, which takes
    // place inside this function.
    tm_hooks()["ip"] = [&tables](TmHookCtx &c) {
        if (c.invocation != 0) return;
        const std::string name = node_name();
        // One reset per simulation, made by r1, which runs first. Later routers must find the
        // state that the earlier exports left, or the file would not grow block by block and the
        // single warning could not be tested. It stands before the table lookup so that it also
        // happens when r1 exports nothing.
        if (name == "r1") kt::std_library_reset();
        auto it = tables.find(name);
        // A router missing from the tables neither exports nor writes to the journal. One with an
        // empty table, like r2, does both.
        if (it == tables.end()) return;
        Objid node = prim_topo_parent(prim_id_self());
        Objid campus = prim_topo_parent(node);
        PrgT_List *list = prim_prg_list_create();
        for (const Iface &i : it->second) {
            auto *info = static_cast<IpT_Interface_Info *>(prim_prg_mem_alloc(sizeof(IpT_Interface_Info)));
            // Just three fields are filled in. If the export comes to read another field of the
            // record, it has to be set here too.
            info->index = i.index;
            info->addr_range = ip_address_range_create(i.address, i.mask);
            // Link names are looked up in the subnet, which owns the links, and not in the node.
            // An invalid id stands for an interface without a link.
            info->link_objid = i.link ? prim_id_from_name(campus, PRIMC_OBJTYPE_ANY, i.link) : PRIMC_OBJID_INVALID;
            prim_prg_list_insert(list, info, PRGC_LISTPOS_TAIL);
        }
        ip_iface_address_export(node, list);
        // The hook built the list and frees it after the export: for each entry the address range
        // goes first, because the record holds the pointer to it, and the empty list goes last.
        while (prim_prg_list_size(list) > 0) {
            auto *info = static_cast<IpT_Interface_Info *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD));
            ip_address_range_destroy(info->addr_range);
            prim_prg_mem_free(info);
        }
        prim_prg_list_destroy(list);
        kt::note(name + " exported");
    };
    return kt::run_text(network(top, attributes));
}

// Ends with a comma to fit in front of "attributes" in network(): directories a and b give
// "model_dirs":["a","b"], and no directories give an empty array.
std::string model_dirs(const std::vector<fs::path> &dirs) {
    std::string text = "\"model_dirs\":[";
    for (size_t i = 0; i < dirs.size(); i++) text += (i ? ",\"" : "\"") + dirs[i].string() + "\"";
    return text + "],";
}

// A file that cannot be opened reads as an empty string, so comparing it with an expected text
// fails without a separate check that it exists.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists one level, in no fixed order, so callers compare the count or at most one name.
std::vector<std::string> files_in(const fs::path &d) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    return out;
}

// Expected once per file, however many routers export. It ends without a line break because
// block_head() starts with two.
std::string header(const std::string &net) {
    return "# \n"
           "# File name: " +
           net +
           "-ip_addresses.gdf\n"
           "# Purpose:   Contains IP address information for all active \n"
           "#            interfaces in the network model: " +
           net +
           "\n"
           "#            (created by exporting this information from the model.)\n"
           "# ";
}

std::string block_head(const std::string &node) {
    return "\n\n"
           "# Node Name: " +
           node +
           "\n"
           "# Iface Index   IP Address       Subnet Mask      Connected Link\n"
           "# -----------   ---------------  ---------------  ----------------\n";
}

const Tables kThreeRouters = {
    {"r1",
     {{0, addr(10, 0, 0, 1), addr(255, 255, 255, 0), "L1"}, {1, addr(192, 168, 1, 1), addr(255, 255, 0, 0), nullptr}}},
    {"r2", {}},
    {"r3", {{12, addr(10, 0, 0, 2), addr(255, 255, 255, 0), "L1"}}},
};

// The index is padded to 9 characters, and the address and the mask to 17 each: "12" is followed
// by seven spaces where "0" has eight.
const char *const kR3Block = "       12       10.0.0.2         255.255.255.0    campus.L1\n";

const char *const kCampusnet = R"("name":"campusnet",)";

TEST_F(IpIfaceExport, FileTextForEveryExportingRouter) {
    auto r = run_exports(kCampusnet + model_dirs({dir}), "", kThreeRouters);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(read_file(dir / "campusnet-ip_addresses.gdf"),
              header("campusnet") + block_head("campus.r1") +
                  "       0        10.0.0.1         255.255.255.0    campus.L1\n"
                  "       1        192.168.1.1      255.255.0.0      Not connected to any link.\n" +
                  block_head("campus.r3") + kR3Block)
        << "r2 has no interfaces and adds nothing";
}

// The second run exports r3 alone, so a block of r1 left in the file would show that the run had
// appended to it.
TEST_F(IpIfaceExport, SecondRunReplacesTheFile) {
    const std::string top = kCampusnet + model_dirs({dir});
    ASSERT_EQ(run_exports(top, "", kThreeRouters).status, 0);
    ASSERT_EQ(run_exports(top, "", {{"r3", kThreeRouters.at("r3")}}).status, 0);
    EXPECT_EQ(read_file(dir / "campusnet-ip_addresses.gdf"), header("campusnet") + block_head("campus.r3") + kR3Block);
}

// The file goes into the first model directory, named after "net_name";
// without a model directory into the current directory.
TEST_F(IpIfaceExport, FileNameAndPlace) {
    const fs::path first = dir / "first", second = dir / "second", cwd = dir / "cwd";
    for (const auto &d : {first, second, cwd}) fs::create_directory(d);
    struct Case {
        std::string top, attributes;
        fs::path file;
        std::string net;
    };
    // "net_name" wins over the network's own name, and an empty one still counts as set, which
    // leaves a file name starting with "-". The four paths all differ, which the count at the end
    // relies on.
    const std::vector<Case> cases = {
        {kCampusnet + model_dirs({first, second}), "", first / "campusnet-ip_addresses.gdf", "campusnet"},
        {kCampusnet + model_dirs({second}), R"("net_name":"other")", second / "other-ip_addresses.gdf", "other"},
        {kCampusnet + model_dirs({second}), R"("net_name":"")", second / "-ip_addresses.gdf", ""},
        {kCampusnet + model_dirs({}), "", cwd / "campusnet-ip_addresses.gdf", "campusnet"},
    };
    const fs::path before = fs::current_path();
    // The current directory belongs to the whole process. The loop uses EXPECT and not ASSERT, so
    // that a failing case cannot return before the directory is restored, and that has to happen
    // before TearDown removes this one.
    fs::current_path(cwd);
    for (const auto &c : cases) {
        auto r = run_exports(c.top, c.attributes, {{"r3", kThreeRouters.at("r3")}});
        EXPECT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(read_file(c.file), header(c.net) + block_head("campus.r3") + kR3Block) << c.file;
    }
    fs::current_path(before);
    size_t files = 0;
    for (const auto &d : {first, second, cwd}) files += files_in(d).size();
    EXPECT_EQ(files, cases.size()) << "one file per case, nothing else";
}

// A "net_name" that is a path, or a directory that does not exist: one
// warning for the two exporting routers, nothing written, the run goes on.
TEST_F(IpIfaceExport, UnwritableExportWarnsOnceAndWritesNothing) {
    const fs::path models = dir / "models", missing = dir / "missing";
    fs::create_directory(models);
    struct Case {
        fs::path model_dir;
        std::string net_name, warning;
    };
    const std::string refused = "\") must name a file, not a path.";
    // Two dots are refused anywhere in the name, even in "campus..net", which has no separator.
    // The last case has a valid name but a directory that is never created, so it fails at opening
    // the file.
    const std::vector<Case> cases = {
        {models, "../campusnet", "IP address export: the simulation attribute \"net_name\" (\"../campusnet" + refused},
        {models, "sub/campusnet",
         "IP address export: the simulation attribute \"net_name\" (\"sub/campusnet" + refused},
        {models, "..", "IP address export: the simulation attribute \"net_name\" (\".." + refused},
        {models, "campus..net", "IP address export: the simulation attribute \"net_name\" (\"campus..net" + refused},
        {missing, "campusnet",
         "IP address export: cannot create the file \"" + (missing / "campusnet-ip_addresses.gdf").string() +
             "\" (No such file or directory)."},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        auto r = run_exports(model_dirs({c.model_dir}), "\"net_name\":\"" + c.net_name + "\"", kThreeRouters);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        // Every router returns from the export, including those after the one that met the error.
        EXPECT_EQ(kt::joined(tm_journal()), "r1 exported\nr2 exported\nr3 exported\n") << c.net_name;
        size_t warnings = 0;
        // Counts message headings by searching on from one character past the last match. Both r1
        // and r3 have interfaces to export, so a warning per router would give 2.
        for (size_t at = err.find("Simulation message"); at != std::string::npos;
             at = err.find("Simulation message", at + 1))
            warnings++;
        EXPECT_EQ(warnings, 1u) << err;
        EXPECT_NE(err.find(c.warning + "\n    No IP address export file is written in this simulation.\n"),
                  std::string::npos)
            << err;
    }
    // "../campusnet" taken from the model directory would end up here, beside "models", and a
    // missing directory created by the export would show here as well.
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"models"})) << "nothing beside the model directory";
    EXPECT_TRUE(files_in(models).empty());
}

}  // namespace
