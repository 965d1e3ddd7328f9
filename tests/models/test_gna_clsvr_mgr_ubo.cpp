// The client/server manager's UBO tiers on a node "s" ("app_host") whose
// "UBO Tier Configuration" each case gives, with "UBO Tier Information"
// "front", "client" and "server" (listening port -1: 200, 201, 202) on the
// "apps" node. A probe module of "s" looks at 1 s: the simulation's tier
// list, TPAL's server registry, the manager's task-manager list and its
// two tier queries. The run is traced under "gna_ubo" and the debugger's
// lines are kept.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "gna_clsvr_mgr.h"
#include "gna_support.h"
#include "gna_ubo_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_hooks.h"
#include "tm_tpal_script.h"
#include "tpal_v3.h"

namespace {

class ClsvrMgrUbo : public mt::FreshLibrary {};

struct Seen {
    simk::RunResult result;
    std::vector<std::string> tiers;     // "<tier> <port> <index unset?> <tpal objid ok?> <address> <transport> <pop>"
    std::vector<std::string> services;  // "<service> <port>" of TPAL's registry
    int served = -1;                    // kind-2 records in task_mgr_list_ptr
    int front = -1, back = -1;          // gna_clsrv_mgr_ubo_tier_is_supported
    int two_tier = -1, no_such = -1;    // gna_clsrv_mgr_ubo_traf_spec_verify
    std::string odb;
    std::vector<std::string> log;
};

// With scripted_tpal, "s"'s "tpal" module is the scripted TPAL
// tm_tpal_script, which journals every request it takes.
Seen run_tiers(const std::string &rows, int workstation, bool scripted_tpal = false) {
    static Seen *seen;
    Seen out;
    seen = &out;
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        void *field = nullptr;
        const Objid app = mt::obj("s.app");
        prim_ima_obj_svar_get(app, "task_mgr_list_ptr", &field);
        ASSERT_NE(field, nullptr);
        auto *sv = reinterpret_cast<GnaT_Clsvr_Mgr_Sv *>(static_cast<char *>(field) -
                                                          offsetof(GnaT_Clsvr_Mgr_Sv, task_mgr_list_ptr));
        Objid tpal = PRIMC_OBJID_INVALID;
        prim_ima_obj_svar_get(app, "my_tpal_objid", &field);
        tpal = *static_cast<Objid *>(field);
        for (int i = 0; i < prim_prg_list_size(global_tier_info_lptr); i++) {
            const auto *t = static_cast<const GnaT_Tier_Server *>(prim_prg_list_access(global_tier_info_lptr, i));
            char line[256];
            std::snprintf(line, sizeof line, "%s %d %s %s %s %s %g", t->tier->tier_name, t->tier->listening_port,
                          t->tier_index == GnaC_Ubo_Unset ? "unset" : "set",
                          t->tpal_module_objid == tpal ? "own tpal" : "other tpal", t->tpal_address, t->transport,
                          t->popularity);
            seen->tiers.push_back(line);
        }
        for (int i = 0; i < prim_prg_list_size(TpalC_Service_List); i++) {
            const auto *r = static_cast<const TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
            seen->services.push_back(std::string(r->service_name) + " " + std::to_string(r->port));
        }
        seen->served = 0;
        for (int i = 0; i < prim_prg_list_size(sv->task_mgr_list_ptr); i++)
            seen->served += static_cast<const GnaT_Ubo_Task_State *>(prim_prg_list_access(sv->task_mgr_list_ptr, i))
                                ->kind == GnaC_Ubo_Task_Served_Tier;
        seen->front = gna_clsrv_mgr_ubo_tier_is_supported(sv, "front");
        seen->back = gna_clsrv_mgr_ubo_tier_is_supported(sv, "back");
        seen->two_tier = gna_clsrv_mgr_ubo_traf_spec_verify(sv, "two_tier");
        seen->no_such = gna_clsrv_mgr_ubo_traf_spec_verify(sv, "no_such");
    };
    const std::string text = R"J({"name": "t", "include": ["app_node_models.json"], "attributes": {"duration": 5.0},
      "node_models": {"probed_host": {"extends": "app_host",
        "modules": [{"name": "probe", "process model": "tm_hook"}]},
        "scripted_host": {"extends": "probed_host",
        "modules": [{"name": "tpal", "process model": "tm_tpal_script", "attributes": {"Address": "srv", "script": []}}]}},
      "nodes": [
        {"name": "apps", "model": "app_config", "modules": {"config": {"UBO Tier Information": [
          {"Tier Name": "front", "Listening Port": -1}, {"Tier Name": "client", "Listening Port": -1},
          {"Tier Name": "server", "Listening Port": -1}]}}},
        {"name": "s", "model": ")J" + std::string(scripted_tpal ? "scripted_host" : "probed_host") + R"J(", "modules": {"tpal": {"Address": "srv"},
          "app": {"Workstation Type": )J" +
                             std::to_string(workstation) + R"J(, "UBO Tier Configuration": [)J" + rows + "]}}}]}";
    simk::RunOptions o = mt::with_model_library_first(text);
    o.trace_labels = {"gna_ubo"};
    o.odb_sink = [&out](const std::string &l) { out.odb += l + "\n"; };
    out.result = simk::run(o);
    tm_hooks().erase("probe");
    for (const simk::LogEntry &e : simk::log_entries()) out.log.push_back(e.text);
    for (const auto &[counter, n] : out.result.leaks) EXPECT_EQ(n, 0) << counter;
    return out;
}

// The passive task manager of "front" opening its one listening client.
const char *const kPassiveFront = "Creating a passive UBO client for:\n       Tier Name: front\n  Listening Port: 200\n";
const char *const kMissing = "Cannot find a valid specification for\n Tier Name: missing\nSkipping entry.";
const char *const kNotHere = "Error loading UBO file: two_tier\nSource tier does not correspond to this node\n"
                             "Specification ignored.";
const char *const kNoFile = "Error loading UBO file: no_such\nSpecified file does not exist. Specification "
                            "ignored.\nNOTE: File should not contain directory path or file extension.";

// Rows of "UBO Tier Configuration": each known one is a tier entry and a
// registration, one passive task manager per tier name; an unknown name
// is skipped with a warning. The queries warn, always, and log nothing.
TEST_F(ClsvrMgrUbo, ServedTiers) {
    const std::string fronts =
        R"J({"Tier Name": "front"}, {"Tier Name": "front", "Popularity": 2.0}, {"Tier Name": "missing"})J";
    struct Case {
        const char *what;
        std::string rows;
        int workstation;
        std::vector<std::string> tiers, services;
        int served, front, two_tier;
        std::vector<const char *> warnings, not_warned;
    };
    const std::vector<std::string> two_fronts = {"front 200 unset own tpal srv tcp 1", "front 200 unset own tpal srv tcp 2"};
    const Case cases[] = {
        {"two rows of front and a missing tier", fronts, 1, two_fronts, {"front 200", "front 200"}, 1, 1, 0,
         {kMissing, kNotHere, kNoFile}, {}},
        {"the same on a workstation of type 0", fronts, 0, two_fronts, {"front 200", "front 200"}, 1, 1, 0,
         {kMissing, kNotHere, kNoFile}, {}},
        {"a node serving the first tier of two_tier", R"J({"Tier Name": "client", "Protocol": "udp"})J", 1,
         {"client 201 unset own tpal srv udp 1"}, {"client 201"}, 1, 0, 1, {kNoFile}, {kNotHere}},
        {"a node serving its second tier only", R"J({"Tier Name": "server"})J", 1,
         {"server 202 unset own tpal srv tcp 1"}, {"server 202"}, 1, 0, 0, {kNotHere, kNoFile}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        const Seen s = run_tiers(c.rows, c.workstation);
        ASSERT_EQ(s.result.status, 0) << kt::joined(s.result.fatal_lines);
        EXPECT_EQ(s.tiers, c.tiers);
        std::vector<std::string> tier_services;
        for (const std::string &r : s.services)
            if (r.rfind("front ", 0) == 0 || r.rfind("client ", 0) == 0 || r.rfind("server ", 0) == 0)
                tier_services.push_back(r);
        EXPECT_EQ(tier_services, c.services);
        EXPECT_EQ(s.served, c.served);
        // One passive task manager, with one listening client and no second one.
        EXPECT_EQ(kt::count_of(s.odb, "Creating a passive UBO client for:"), 1) << s.odb;
        EXPECT_EQ(kt::count_of(s.odb, "A passive connection already exists."), 0) << s.odb;
        EXPECT_EQ(kt::count_of(s.odb, kPassiveFront), c.front) << s.odb;
        EXPECT_EQ(s.front, c.front);
        EXPECT_EQ(s.back, 0);
        EXPECT_EQ(s.two_tier, c.two_tier);
        EXPECT_EQ(s.no_such, 0);
        for (const char *w : c.warnings) EXPECT_EQ(kt::count_of(s.odb, w), 1) << w << "\n" << s.odb;
        for (const char *w : c.not_warned) EXPECT_EQ(kt::count_of(s.odb, w), 0) << w;
        EXPECT_TRUE(s.log.empty()) << kt::joined(s.log);
    }
}

// The listening client of "front" asks its TPAL for one passive session on
// the tier's port, for the tier's service, naming its connection record.
TEST_F(ClsvrMgrUbo, TheListeningClientOpensItsTiersPort) {
    tm_reset();
    const Seen s = run_tiers(R"J({"Tier Name": "front"})J", 1, true);
    ASSERT_EQ(s.result.status, 0) << s.result.error << kt::joined(s.result.fatal_lines);
    std::vector<std::string> opens;
    for (const std::string &line : tm_journal())
        if (line.find(": code 1 ") != std::string::npos) opens.push_back(line);
    ASSERT_EQ(opens.size(), 1u) << kt::joined(tm_journal());
    EXPECT_NE(opens[0].find("Protocol=tcp Remote Address=Unspecified TPAL Host Service=front Remote Port=-1 "
                            "Local Port=200 flags=2 "),
              std::string::npos)
        << opens[0];
    EXPECT_NE(opens[0].find(" Application ID=set Application Type=" + std::to_string(GnaC_Service_Ubo) + " "),
              std::string::npos)
        << opens[0];
}

}  // namespace
