// What the custom application manager relies on of the application
// framework, over two "app_host" nodes ("c", a client of the profile
// "Office" with two custom rows, and "s", a server) beside the application,
// task and profile configuration nodes of scenarios/app_node_models.json:
// - the profile manager creates gna_custom_mgr for each local start with a
//   private copy of the instance (remote flag 0, consecutive custom-manager
//   indices), read from the running managers through the registry: the
//   end time, the TPAL name behind the node information, the workstation
//   type and the profile instance index;
// - the server's client/server manager is registered with "Protocol"
//   "server", the "TPAL Address" that its node's TPAL module has as
//   "Address" once TPAL has started, and its "process handle";
// - process interrupt 0 with a "gna_custom_mgr_info" to that handle starts
//   the profile's row on the server node with remote flag 1 and the given
//   end time;
// - the two log entries a custom manager writes, by their opening section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "custom_mgr_probe.h"
#include "gna_custom_support.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "tm_hooks.h"

namespace {

class CustomFrameworkContract : public mt::FreshLibrary {};

const char *const kScenario = R"J({"name": "t", "include": ["app_node_models.json"],
  "attributes": {"duration": 60.0},
  "node_models": {"probed_host": {"extends": "app_host",
    "modules": [{"name": "probe", "process model": "tm_hook"}]}},
  "nodes": [
    {"name": "apps", "model": "app_config", "modules": {"config": {"Application Definitions": [
      {"Name": "Custom App", "Description": [{"Custom": [{"Task Description": [
        {"Task Name": "Query", "Task Weight": 3}, {"Task Name": "Replay", "Task Weight": 1}],
        "Task Ordering": 1, "Transport Protocol": "tcp", "Type of Service": 2}]}]}]}}},
    {"name": "tasks", "model": "task_config", "modules": {"config": {"Task Descriptions": [
      {"Task Name": "Query", "Phases": [{"Phase Name": "Ask", "Source": "Client", "Destination": "Server"}]},
      {"Task Name": "Replay", "UBO Task File": "two_tier"}]}}},
    {"name": "profiles", "model": "profile_config", "modules": {"config": {"Profile Specification": [
      {"Profile Name": "Office", "Start Time": "constant (10)", "Applications": [
        {"Name": "Custom App", "Start Time Offset": "constant (5)", "Duration": "constant (20)"},
        {"Name": "Custom App", "Start Time Offset": "constant (6)", "Duration": "constant (20)"}]}]}}},
    {"name": "c", "model": "probed_host", "modules": {"app": {
      "Supported Profiles": [{"Profile Name": "Office"}],
      "Source Preferences": [{"Symbolic Name": "Client"}, {"Symbolic Name": "Backup"}]}}},
    {"name": "s", "model": "app_host", "modules": {"app": {"Workstation Type": 0,
      "Services": [{"Name": "Custom App"}], "Source Preferences": [{"Symbolic Name": "Server"}]}}}]})J";

// What the run shows.
struct Seen {
    simk::RunResult result;
    std::vector<std::string> managers;  // "<time>: " + custom_mgrs_now() at 15.5, 16.5 and 30.5
    std::vector<std::string> closings;  // the time of every "Custom Manager Closing"
    std::string client_tpal, server_tpal;
    std::vector<std::string> server_records;  // "TPAL Address" of every "server" record
    int handed_over = 0;
};

// The probe on "c" hands the row over at t=30 as a custom manager does:
// it discovers the "server" record whose "TPAL Address" is the server's
// TPAL "Address", takes its "process handle" and interrupts it.
Seen run_contract() {
    Seen seen;
    tm_hooks()["probe"] = [&seen](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            prim_intrpt_schedule_self(30.0, 0);
            for (double t : {15.5, 16.5, 30.5}) prim_intrpt_schedule_self(t, 1);
            return;
        }
        if (prim_intrpt_code() == 1) {
            for (const std::string &m : custom_mgrs_now())
                seen.managers.push_back(std::to_string((int)prim_sim_time()) + ": " + m);
            return;
        }
        char address[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(mt::obj("s.tpal"), "Address", address, sizeof address);
        seen.server_tpal = address;
        prim_ima_obj_attr_text_get(mt::obj("c.tpal"), "Address", address, sizeof address);
        seen.client_tpal = address;

        PrgT_List *all = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, all, "Protocol", NmuPrC_String, "server", (const char *)NULL);
        for (int i = 0; i < prim_prg_list_size(all); i++) {
            char text[PRIMC_TEXT_SIZE] = "";
            NmuT_Text_Buf tb = NMU_TEXT_BUF(text);
            nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(all, i)), "TPAL Address",
                            NmuPrC_String, &tb);
            seen.server_records.push_back(text);
        }
        prim_prg_list_destroy(all);

        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "TPAL Address", NmuPrC_String, seen.server_tpal.c_str(),
                                "Protocol", NmuPrC_String, "server", (const char *)NULL);
        Prohandle server{};
        const int n = prim_prg_list_size(found);
        if (n > 0)
            nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, n - 1)), "process handle",
                            NmuPrC_Prohandle, &server);
        prim_prg_list_destroy(found);
        if (!prim_pro_valid(server)) return;
        Ici *ici = prim_ici_create(GnaC_Custom_Mgr_Info_Ici_Format);
        prim_ici_attr_set(ici, GnaC_Cmi_Profile_Name, gna_custom_text_intern("Office"));
        prim_ici_attr_set(ici, GnaC_Cmi_End_Time, 50.0);
        prim_ici_attr_set(ici, GnaC_Cmi_Application_Repetition_Index, 7);
        prim_ici_attr_set(ici, GnaC_Cmi_Profile_Repetition_Index, 4);
        prim_ici_attr_set(ici, GnaC_Cmi_Application_Row_Index, 0);
        prim_ici_install(ici);
        prim_intrpt_schedule_process(server, prim_sim_time(), GnaC_Cmi_Remote_Profile_Code);
        prim_ici_install(NULL);
        seen.handed_over++;
    };
    simk::RunOptions o = mt::with_model_library(kScenario);
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    o.trace_labels = {"gna_custom"};
    o.odb_sink = [&seen](const std::string &l) {
        if (l.find("Custom Manager Closing") != std::string::npos)
            seen.closings.push_back(std::to_string((int)prim_sim_time()));
    };
    seen.result = simk::run(o);
    tm_hooks().erase("probe");
    return seen;
}

TEST_F(CustomFrameworkContract, CustomManagersAreStartedWithWhatTheyRead) {
    const Seen seen = run_contract();
    ASSERT_EQ(seen.result.status, 0) << kt::joined(seen.result.fatal_lines);
    for (const auto &[counter, n] : seen.result.leaks) EXPECT_EQ(n, 0) << counter;
    ASSERT_FALSE(seen.server_tpal.empty()) << "TPAL's \"Address\" is resolved once TPAL has started";
    ASSERT_FALSE(seen.client_tpal.empty());
    EXPECT_NE(seen.server_tpal, seen.client_tpal);
    EXPECT_EQ(seen.server_records, std::vector<std::string>{seen.server_tpal})
        << "one \"server\" record, with its node's TPAL address";
    EXPECT_EQ(seen.handed_over, 1) << "the record's process handle is valid";

    const std::string c = seen.client_tpal, s = seen.server_tpal;
    const std::vector<std::string> expected = {
        // The profile starts at 10, its rows 5 and 6 later: private copies
        // with consecutive manager indices, each for 20 s.
        "15: Office index 0 stat 0 end 35 remote 0 ws 1 prof 0 tpal " + c,
        "16: Office index 0 stat 0 end 35 remote 0 ws 1 prof 0 tpal " + c,
        "16: Office index 1 stat 2 end 36 remote 0 ws 1 prof 0 tpal " + c,
        // The row handed over at 30: the given end time and application
        // repetition index (the manager index), the server's instance.
        "30: Office index 0 stat 0 end 35 remote 0 ws 1 prof 0 tpal " + c,
        "30: Office index 1 stat 2 end 36 remote 0 ws 1 prof 0 tpal " + c,
        "30: Office index 7 stat 0 end 50 remote 1 ws 0 prof 4 tpal " + s,
    };
    EXPECT_EQ(seen.managers, expected) << kt::joined(seen.managers);
    EXPECT_EQ(seen.closings, (std::vector<std::string>{"35", "36", "50"}));
}

// The two entries of the application log a custom manager writes, with its
// arguments in their opening sections, under "Application" / "Setup".
TEST_F(CustomFrameworkContract, TheCustomManagersLogEntriesNameWhatTheyAreAbout) {
    std::vector<simk::LogEntry> written;
    const simk::RunResult r = mt::log_run_in_sim("app", [&] {
        gna_notification_log_init();
        gna_custom_destination_not_found_log_write("Custom App");
        gna_custom_symbolic_name_not_resolved_log_write("Server", "Query", "Ask");
        written = simk::log_entries();
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    ASSERT_EQ(written.size(), 2u);
    const char *const openings[] = {
        "WARNING(S):\n Custom manager of Custom App could not find any \n valid destinations specified for this \n"
        " application.\n",
        "WARNING(S):\n Symbolic name 'Server' specified in phase: Ask \n under task: Query could not be resolved.\n",
    };
    for (size_t i = 0; i < written.size(); i++) {
        EXPECT_EQ(written[i].text.rfind(openings[i], 0), 0u) << written[i].text;
        const simk::LogHandleRecord *rec = mt::log_handle_record(Loghandle{written[i].log_id, 0});
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->subject, "Application");
        EXPECT_EQ(rec->log_class, "Setup");
    }
    EXPECT_NE(written[0].text.find("'Destination Preferences'"), std::string::npos) << written[0].text;
}

}  // namespace
