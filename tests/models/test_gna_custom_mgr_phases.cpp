// The custom manager's phases, destinations and delegation, on fake
// managers: hook modules "mgr" of two nodes "a" and "b", each holding a
// manager state block that the test fills (instance, names, index, TPAL
// name, the tasks published by the "task_config" node) and registered with
// gna_custom_mgr_info_add, recording every process interrupt with its
// ICI's fields; hook modules "srv" of the nodes "s1" and "s2" registered
// as "Protocol" "server" with "TPAL Address" "S1" stand for server nodes'
// client/server managers. The fake nodes have a scripted TPAL and no CPU:
// a client a phase spawns waits for its first CPU job, which never comes,
// and opens nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "custom/gna_custom_mgr.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_data_def.h"
#include "nmu_pr.h"
#include "results.h"
#include "tm_hooks.h"

namespace {

// Each test describes a World and hands it to run_world, which builds a scenario from it, runs the
// simulation and returns an Outcome. At 1 s the World's body calls the gna_custom_mgr functions
// directly on the state blocks of the two fakes and checks the records they change. Interrupts
// sent by those calls arrive only after the body has returned, so tests compare the received
// lines, log entries and debugger text once run_world is back. The order inside a run is fixed:
// fake_setup fills a fake, parse gives a task its phase records, scheduling or commands act on
// them, and fake_release gives everything back.
class CustomMgrPhases : public mt::FreshLibrary {};

// One fake manager: its state block and the records it points to.
struct Fake {
    // fake_setup stores addresses of the other members in here (app, desc), and those point on to
    // further members, so a Fake must not be copied or moved once it is set up.
    GnaT_Custom_Mgr_Sv sv{};
    GnaT_App_Instance app{};
    GnaT_Custom_Desc desc{};
    // What a client the fake spawns reads of its instance.
    GnaT_App_Desc app_desc{};
    GnaT_Profile_App_Row app_row{};
    GnaT_Global_Info global{};
    // desc.tasks and desc.task_weights point straight into these two vectors, so nothing may be
    // added to them after fake_setup has taken the pointers.
    std::vector<void *> tasks;
    std::vector<int> weights;
    // The instance's list of source names holds the character pointers of these strings, so they
    // have to stay unchanged until fake_release destroys that list.
    std::vector<std::string> sources;
    bool process_commands = false;  // hands received -8 commands to gna_custom_mgr_remote_command_process
    bool released = false;          // its records are gone (fake_release)
};

// What a world is made of.
struct World {
    std::string tasks;                         // rows of "Task Descriptions"
    // A node without an entry gets an empty preference table, so none of its destinations has a
    // row to resolve from.
    std::map<std::string, std::string> prefs;  // node -> rows of "Destination Preferences"
    // fake_setup puts all of a node's names in its instance's source list, but registers only the
    // first one with the manager registry. Both nodes need an entry, because run_world looks them
    // up with at().
    std::map<std::string, std::vector<std::string>> sources = {{"a", {"Client"}}, {"b", {"Backend"}}};
    std::function<void(Fake &a, Fake &b)> body;   // at a's self interrupt at 1 s
    std::function<void(Fake &a, Fake &b)> after;  // when the run ends, before the fakes go
    // Simulated seconds. The body runs at 1 s and the interrupts it sends arrive after it, so the
    // value must stay above 1 for a test to see anything.
    double duration = 10.0;
};

struct Outcome {
    simk::RunResult result;
    // The fake managers and the server nodes write to this one vector, so a test comparing it also
    // checks the order between the two kinds of receiver.
    std::vector<std::string> received;  // "<node> <code> ..." per process interrupt, in delivery order
    std::vector<std::string> log;       // texts of the log entries
    std::string odb;                    // the debugger's lines, one per line
};

// A std::string must not be built from a null pointer; the word "none" stands for it, and the
// expected lines rely on that spelling.
std::string text_of(const char *t) { return t != nullptr ? t : "none"; }

// The fields of a received "gna_custom_mgr_info".
std::string cmi_line(Ici *ici) {
    // The starting values show up in the text wherever a get leaves its variable unwritten, which
    // makes a missing field visible instead of printing garbage.
    int task = -9, phase = -9, command = -9, app_rep = -9, prof_rep = -9, row = -9;
    const char *sym = nullptr, *real = nullptr, *src = nullptr, *profile = nullptr;
    double end = -1.0;
    prim_ici_attr_get(ici, GnaC_Cmi_Task_Index, &task);
    prim_ici_attr_get(ici, GnaC_Cmi_Phase_Index, &phase);
    prim_ici_attr_get(ici, GnaC_Cmi_Phase_Command, &command);
    prim_ici_attr_get(ici, GnaC_Cmi_Symbolic_Name, &sym);
    prim_ici_attr_get(ici, GnaC_Cmi_Real_Name, &real);
    prim_ici_attr_get(ici, GnaC_Cmi_Source_Name, &src);
    prim_ici_attr_get(ici, GnaC_Cmi_Profile_Name, &profile);
    prim_ici_attr_get(ici, GnaC_Cmi_End_Time, &end);
    prim_ici_attr_get(ici, GnaC_Cmi_Application_Repetition_Index, &app_rep);
    prim_ici_attr_get(ici, GnaC_Cmi_Profile_Repetition_Index, &prof_rep);
    prim_ici_attr_get(ici, GnaC_Cmi_Application_Row_Index, &row);
    // Command 0 selects the layout for a request to start the application, which names the
    // profile, its end time and the repetition indexes. With the values of fake_setup this gives
    // "profile Office end 100 app 3 prof 2 row 1". Other commands are printed with their task,
    // phase and names.
    if (command == 0)
        return "profile " + text_of(profile) + " end " + std::to_string((int)end) + " app " + std::to_string(app_rep) +
               " prof " + std::to_string(prof_rep) + " row " + std::to_string(row);
    return "task " + std::to_string(task) + " phase " + std::to_string(phase) + " command " + std::to_string(command) +
           " sym " + text_of(sym) + " real " + text_of(real) + " src " + text_of(src);
}

// Works only inside a running process, since it asks for the parent of the current module. One
// hook serves both "a" and "b", and this name is how it tells which fake it stands for.
std::string node_name() {
    char name[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
    return name;
}

// Fills a fake manager in its module's first invocation.
void fake_setup(Fake &f, const std::string &tpal, const std::vector<std::string> &sources, int index) {
    // Copied first, because the list built further down keeps pointers into the fake's own strings
    // rather than into the argument.
    f.sources = sources;
    f.sv.custom_info_ptr = &f.app;
    f.app.profile_name = "Office";
    f.app.row_index = 1;
    // Static, because the descriptor keeps the pointer after this function has returned.
    static char app_name[] = "Custom App";
    f.app_desc.name = app_name;
    f.app_desc.application_type = GnaC_App_Custom;
    f.app_desc.per_type_description = &f.desc;
    f.app_row.application = &f.app_desc;
    f.app.application_row = &f.app_row;
    f.global.application_segment_size = 64000.0;
    f.app.global_information = &f.global;
    f.app.source_names = prim_prg_list_create();
    // The list receives the bare character pointers, not copies, so its elements must never be
    // freed through the list; fake_release destroys the list alone.
    for (const std::string &s : f.sources)
        prim_prg_list_insert(f.app.source_names, (void *)s.c_str(), PRGC_LISTPOS_TAIL);
    // The order here sets the task indexes: with both published "Query" is task 0 and "Chain" is
    // task 1. A name the world does not publish is skipped, so a world with only "Query" has a
    // single task and index 1 is out of range there.
    for (const char *name : {"Query", "Chain"}) {
        void *task = nmu_data_def_entry_access("Task Descriptions", name);
        if (task == nullptr) continue;
        f.tasks.push_back(task);
        f.weights.push_back(1);
    }
    f.desc.task_count = (int)f.tasks.size();
    // Taken after the loop, since push_back may move the storage of either vector and would leave
    // an earlier pointer dangling.
    f.desc.tasks = f.tasks.data();
    f.desc.task_weights = f.weights.data();
    GnaT_Custom_Mgr_Sv &sv = f.sv;
    sv.custom_params_ptr = &f.desc;
    sv.appl_name_ptr = "Custom App";
    sv.server_list = prim_prg_list_create();
    sv.symbolic_resolutions_lptr = prim_prg_list_create();
    sv.session_record_handle = nmu_dt_table_create("Custom session records", 100);
    // No server is known yet. The highest index rises as parsing gives server names their indexes,
    // so two names leave it at 1, and a task whose destinations have no row leaves it at -1.
    sv.max_server_index = -1;
    sv.my_prohandle = prim_pro_self();
    sv.own_module_objid = prim_id_self();
    sv.own_node_objid = prim_topo_parent(prim_id_self());
    // Copied into the block's own fixed buffer, cut to fit and terminated. The test of delegated
    // texts overwrites this buffer to prove that a receiver does not depend on it.
    std::snprintf(sv.tpal_name, sizeof sv.tpal_name, "%s", tpal.c_str());
    // This index, 3 in run_world, and the profile index 2 below come back as "app 3 prof 2" in the
    // lines the server nodes record, so changing either means changing the expected texts.
    sv.custom_mgr_index = index;
    sv.custom_mgr_profile_index = 2;
    // Well past the end of the default 10 s run, and seen by the server nodes as "end 100".
    sv.application_end_time = 100.0;
    // No phase has been invoked yet; -1 is needed because 0 is a valid phase index, the one a
    // command for the first phase leaves here.
    sv.invoked_phase_index = -1;
    // One slot more than there are tasks, so the size asked for is above zero even when no task is
    // published. The extra slot is not filled, and fake_release stops at task_count.
    sv.task_info_array_ptr = static_cast<GnaT_Custom_Task_Info **>(
        prim_prg_mem_alloc(sizeof(GnaT_Custom_Task_Info *) * (f.tasks.size() + 1)));
    for (size_t t = 0; t < f.tasks.size(); t++) {
        GnaT_Custom_Task_Info *info = gna_custom_task_info_create();
        // Both counts start equal. Each completed phase takes one off phases_remaining, so a task
        // of two phases stands at 1 after the first completion and is done after the second.
        info->phase_count = info->phases_remaining = static_cast<GnaT_Custom_Task_Desc *>(f.tasks[t])->phase_count;
        info->statistic_dimension = (int)t;
        sv.task_info_array_ptr[t] = info;
    }
    // The registry is how a manager finds the nodes of a source name it must delegate an
    // independent phase to. The module, profile, application and index given here have to match
    // the removal in fake_release.
    gna_custom_mgr_info_add(sv.own_module_objid, sv.my_prohandle, sources.empty() ? nullptr : sources[0].c_str(),
                            "Office", "Custom App", sv.tpal_name, index);
}

// Gives back what a fake manager holds, as its end would.
void fake_release(Fake &f) {
    // A fake can be released twice: a test may end one early from its body, and the release hook
    // then calls this again when the run ends. The flag turns the second call into a no-op instead
    // of a double free.
    if (f.released) return;
    f.released = true;
    GnaT_Custom_Mgr_Sv &sv = f.sv;
    gna_custom_mgr_info_remove(sv.own_module_objid, "Office", "Custom App", sv.custom_mgr_index);
    // The task records go before the array holding them, because the array is the only way to
    // reach them here.
    for (int t = 0; t < f.desc.task_count; t++) gna_custom_task_info_free(sv.task_info_array_ptr[t]);
    prim_prg_mem_free(sv.task_info_array_ptr);
    // The server records lie parallel to server_list, one for each name, so the list's size is
    // their count. It has to be read before the list is destroyed below.
    for (int i = 0; i < prim_prg_list_size(sv.server_list); i++)
        gna_custom_server_info_free(sv.server_info_array_ptr[i]);
    prim_prg_mem_free(sv.server_info_array_ptr);
    prim_prg_list_destroy(sv.server_list);
    // The resolutions belong to the manager, so each is taken off the list and freed until the
    // list is empty; only then can the list itself go.
    while (prim_prg_list_size(sv.symbolic_resolutions_lptr) > 0)
        gna_custom_symbolic_resolution_free(static_cast<GnaT_Custom_Symbolic_Resolution *>(
            prim_prg_list_remove(sv.symbolic_resolutions_lptr, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(sv.symbolic_resolutions_lptr);
    nmu_dt_table_destroy(sv.session_record_handle);
    // Only the list is given back; the texts belong to the strings in f.sources.
    prim_prg_list_destroy(f.app.source_names);
}

Outcome run_world(const World &w) {
    Outcome out;
    // The hooks reach the fakes through these pointers, which every call sets anew to the two
    // objects on its own stack.
    static Fake *fa, *fb;
    Fake a, b;
    fa = &a;
    fb = &b;
    // The hook captures this call's locals by reference, the outcome and the world among them, so
    // it must be taken out again before run_world returns.
    tm_hooks()["mgr"] = [&](TmHookCtx &ctx) {
        const std::string node = node_name();
        Fake &f = node == "a" ? *fa : *fb;
        // The first invocation only sets up. Both managers get index 3, and their TPAL names are
        // the upper-case node names "A" and "B", which the expected lines show as real names.
        if (ctx.invocation == 0) {
            fake_setup(f, node == "a" ? "A" : "B", w.sources.at(node), 3);
            if (node == "a") {
                gna_notification_log_init();  // as the node's client/server manager does
                // Leaves time 0 to the setup of the other modules, so that b and the server nodes
                // have registered before the body uses them. It also explains the start times of
                // 1.0 in the tests: a phase processed in the body starts at 1 s.
                prim_intrpt_schedule_self(1.0, 0);
            }
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_PROCESS) {
            Ici *ici = prim_intrpt_ici();
            /* The reports of the clients a processed phase spawns are not
             * what these tests look at. */
            const int code = prim_intrpt_code();
            // These reports still carry an ICI that this receiver has to destroy, or the leak
            // check at the end of the run would fail.
            if (code == GnaC_Cci_Responses_Done_Code || code == GnaC_Cci_Connection_Closed_Code) {
                if (ici != nullptr) prim_ici_destroy(ici);
                return;
            }
            out.received.push_back(node + " " + std::to_string(prim_intrpt_code()) + " " +
                                   (ici ? cmi_line(ici) : "no ICI"));
            if (ici == nullptr) return;
            // The command processor takes the ICI over and disposes of it, so the hook destroys it
            // only when it does not pass it on. The text was recorded before, while the ICI was
            // certain to exist.
            if (f.process_commands)
                gna_custom_mgr_remote_command_process(&f.sv, ici);
            else
                prim_ici_destroy(ici);
            return;
        }
        // Invocation 1 of a is the self interrupt scheduled at setup. The body runs inside a's
        // process even where it works on b's state block.
        if (node == "a" && ctx.invocation == 1 && w.body) w.body(*fa, *fb);
    };
    tm_hooks()["mgr:release"] = [&](TmHookCtx &) {
        Fake &f = node_name() == "a" ? *fa : *fb;
        // The world's last checks must come before the release below, since they read records it
        // frees.
        if (node_name() == "a" && w.after) w.after(*fa, *fb);  // a goes first, b is still there
        fake_release(f);
    };
    tm_hooks()["srv"] = [&](TmHookCtx &ctx) {
        const std::string node = node_name();
        if (ctx.invocation == 0) {
            // Both server nodes register the same address "S1", yet the expected lines name only
            // s2: a request to start the application goes to one matching node, not to all of
            // them.
            NmuPrT_Process_Record *rec =
                nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "srv");
            // The argument list has no count and ends at a null pointer. The cast makes sure a
            // pointer is passed, as a plain NULL may be an integer in a variable argument list.
            nmu_pr_attr_set(rec, "Protocol", NmuPrC_String, "server", "TPAL Address", NmuPrC_String, "S1",
                            (const char *)NULL);
            return;
        }
        Ici *ici = prim_intrpt_ici();
        // The line is built before the ICI is destroyed, because the texts in it are read from the
        // ICI.
        out.received.push_back(node + " " + std::to_string(prim_intrpt_code()) + " " +
                               (ici ? cmi_line(ici) : "no ICI"));
        if (ici != nullptr) prim_ici_destroy(ici);
    };
    auto prefs = [&](const char *node) {
        auto it = w.prefs.find(node);
        return it == w.prefs.end() ? std::string() : it->second;
    };
    // The task rows and preference rows are pasted between square brackets as they are, so each
    // must be JSON objects separated by commas, or an empty string for an empty table. The names
    // "mgr" and "srv" of the modules tie them to the hooks above.
    const std::string text =
        std::string(R"J({"name": "t", "include": ["app_node_models.json"], "attributes": {"duration": )J") +
        std::to_string(w.duration) + R"J(},
      "node_models": {
        "fake": {"modules": [
          {"name": "tpal", "process model": "tm_tpal_script", "attributes": {"script": [], "confirm opens": false}},
          {"name": "mgr", "process model": "tm_hook", "attributes": {
          "Destination Preferences": {"type": "compound", "row": {"Symbolic Name": "None",
            "Actual Name": {"type": "compound", "row": {"Name": "None", "Selection Weight": 1.0}, "default": []}},
            "default": []}}}]},
        "server": {"modules": [{"name": "srv", "process model": "tm_hook"}]}},
      "nodes": [
        {"name": "tasks", "model": "task_config", "modules": {"config": {"Task Descriptions": [)J" +
        w.tasks + R"J(]}}},
        {"name": "a", "model": "fake", "modules": {"mgr": {"Destination Preferences": [)J" +
        prefs("a") +
        R"J(]}}},
        {"name": "b", "model": "fake", "modules": {"mgr": {"Destination Preferences": [)J" +
        prefs("b") +
        R"J(]}}},
        {"name": "s1", "model": "server"}, {"name": "s2", "model": "server"}]})J";
    simk::RunOptions o = mt::with_model_library(text);
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    // Debugger output is collected so that tests can look for warnings in it, which are not log
    // entries and would leave no other trace in the Outcome.
    o.debug = true;
    o.odb_sink = [&out](const std::string &l) { out.odb += l + "\n"; };
    out.result = simk::run(o);
    // Copied out at once, so that a test can still read the texts after a later world has run.
    for (const simk::LogEntry &e : simk::log_entries()) out.log.push_back(e.text);
    // The hooks refer to locals of this call and would dangle after the return.
    tm_hooks().erase("mgr");
    tm_hooks().erase("mgr:release");
    tm_hooks().erase("srv");
    // Checked here so that each world must end normally and leave no counter above zero. Tests on
    // ownership, such as those on freed records, rely on this without a check of their own.
    EXPECT_EQ(out.result.status, 0) << kt::joined(out.result.fatal_lines);
    for (const auto &[counter, n] : out.result.leaks) EXPECT_EQ(n, 0) << counter;
    return out;
}

// A phase row of "Task Descriptions".
std::string phase(const char *name, const char *dependency, const char *source, const char *destination) {
    // The names go into the JSON unescaped, so they must not contain quotes or backslashes.
    return std::string(R"J({"Phase Name": ")J") + name + R"J(", "Dependency": ")J" + dependency +
           R"J(", "Source": ")J" + source + R"J(", "Destination": ")J" + destination + "\"}";
}
std::string task(const char *name, const std::vector<std::string> &phases) {
    std::string rows;
    // The separator goes in front of every row but the first, so one row has no comma and no rows
    // give an empty array.
    for (const std::string &p : phases) rows += (rows.empty() ? "" : ", ") + p;
    return std::string(R"J({"Task Name": ")J") + name + R"J(", "Phases": [)J" + rows + "]}";
}

std::vector<int> ints_of(const PrgT_List *list) {
    // The elements are pointers to int. The test of phase records also passes the null list of a
    // phase without dependencies and expects an empty vector for it, so null and empty must be
    // told apart by the pointer itself.
    std::vector<int> out;
    for (int i = 0; i < prim_prg_list_size(list); i++)
        out.push_back(*static_cast<int *>(prim_prg_list_access(list, i)));
    return out;
}

// Gives task 0 of the fake its phase records.
GnaT_Custom_Phase_Info **parse(Fake &f, int t = 0) {
    // The parse only returns the records; they are stored in the task's record because scheduling
    // and commands look for them there. A test that sends commands afterwards also sets
    // phases_already_parsed, or the first command would parse again and replace these records.
    f.sv.task_info_array_ptr[t]->phases = gna_custom_mgr_destination_parse(&f.sv, t);
    return f.sv.task_info_array_ptr[t]->phases;
}

// The weights add up to 4, so parsing turns them into shares of 1/4 = 0.25 and 3/4 = 0.75.
const char *const kServerRow =
    R"J({"Symbolic Name": "Server", "Actual Name": [{"Name": "S1", "Selection Weight": 1}, {"Name": "S2", "Selection Weight": 3}]})J";

TEST_F(CustomMgrPhases, PhaseRecordsOfAPublishedTask) {
    World w;
    // Phase 0 is called "B" so that "B" in a later dependency list must resolve to index 0. In P2
    // "Previous Phase,B" therefore becomes 1 and 0, in the order written.
    w.tasks = task("Query", {phase("B", "Independent", "Client", "Server"),
                             phase("P1", "Previous Phase", "Previous Source", "Not Applicable"),
                             phase("P2", "Previous Phase,B", "Elsewhere", "Nowhere"),
                             phase("P3", "B,Z", "Previous Source", "Server"), phase("P4", "", "Client", "Other")});
    // "S2" appears in both rows, which shows that server indexes are shared by the whole manager
    // rather than counted anew for each destination.
    w.prefs["a"] = std::string(kServerRow) +
                   R"J(, {"Symbolic Name": "Other", "Actual Name": [{"Name": "S2", "Selection Weight": 1}]})J";
    w.body = [](Fake &a, Fake &) {
        GnaT_Custom_Phase_Info **p = parse(a);
        EXPECT_EQ(a.sv.i_am_source, 1);
        const struct {
            int phase;
            bool has_list;
            std::vector<int> list;
            int source_flag;
        } cases[] = {
            {0, false, {}, 1},     // "Independent"; "Client" is a source of the instance
            {1, true, {0}, 1},     // "Previous Phase" at 1; "Previous Source" after a phase sourced here
            {2, true, {1, 0}, 0},  // "Previous Phase,B"
            {3, false, {}, 0},     // "B,Z": Z is no earlier phase; "Previous Source" after one sourced elsewhere
            {4, true, {}, 1},      // "": an empty list
        };
        for (const auto &c : cases) {
            SCOPED_TRACE("phase " + std::to_string(c.phase));
            // Null and an empty list differ: without a list a phase follows the verdict on the
            // phase before it, while an empty list counts as a list of its own. The contents alone
            // would look the same for both.
            EXPECT_EQ(p[c.phase]->dependency_list != nullptr, c.has_list);
            EXPECT_EQ(ints_of(p[c.phase]->dependency_list), c.list);
            EXPECT_EQ(p[c.phase]->source_flag, c.source_flag);
            EXPECT_EQ(p[c.phase]->state, 0);
            EXPECT_EQ(p[c.phase]->phase_index, c.phase);
        }
        // An assertion that leaves the body on failure, since the lines below index the array of
        // servers.
        ASSERT_EQ(p[0]->server_count, 2);
        EXPECT_STREQ(p[0]->weighted_servers[0].name, "S1");
        EXPECT_EQ(p[0]->weighted_servers[0].weight, 0.25);
        EXPECT_EQ(p[0]->weighted_servers[1].weight, 0.75);
        EXPECT_EQ(ints_of(p[0]->server_index_list), (std::vector<int>{0, 1}));
        EXPECT_EQ(ints_of(p[4]->server_index_list), std::vector<int>{1}) << "a name already listed keeps its index";
        EXPECT_EQ(p[1]->server_count, 0) << "Not Applicable";
        // Three server entries in two rows, but only two names, so the highest index is 1 and the
        // list holds two.
        EXPECT_EQ(a.sv.max_server_index, 1);
        EXPECT_EQ(prim_prg_list_size(a.sv.server_list), 2);
        EXPECT_STREQ(a.sv.server_info_array_ptr[1]->server_name, "S2");
    };
    run_world(w);

    World none;
    none.tasks = task("Query", {phase("X", "Independent", "Client", "Unmapped")});
    // The table has a row, but for another destination. Servers get an index only when a phase
    // uses their row, so none is numbered here.
    none.prefs["a"] = kServerRow;
    none.body = [](Fake &a, Fake &) {
        parse(a);
        EXPECT_EQ(a.sv.max_server_index, -1) << "no phase found its row";
    };
    run_world(none);
}

// The phases each walk returns, and their states afterwards.
TEST_F(CustomMgrPhases, ReadyPhasesFollowTheCarriedVerdict) {
    // A phase with a dependency list is ready when all listed phases are done; one without a list
    // takes over the verdict on the phase before it, whoever its source is. Phase 0 has nothing
    // before it and is ready only if sourced here. In the third case A is done, so B is ready, and
    // C follows B although "Backend" is not a source of a.
    const struct {
        const char *what;
        std::vector<std::string> phases;
        std::vector<int> done;  // phases set done before the walk
        std::vector<int> ready;
    } cases[] = {
        {"phase 0 sourced here and independent phases after it",
         {phase("A", "Independent", "Client", "Not Applicable"), phase("B", "Independent", "Backend", "Not Applicable"),
          phase("C", "Independent", "Client", "Not Applicable")},
         {},
         {0, 1, 2}},
        {"phase 0 sourced elsewhere",
         {phase("A", "Independent", "Backend", "Not Applicable"),
          phase("B", "Independent", "Client", "Not Applicable")},
         {},
         {}},
        {"listed phases done, and the list-less phase after it",
         {phase("A", "Independent", "Client", "Not Applicable"), phase("B", "A", "Backend", "Not Applicable"),
          phase("C", "Independent", "Backend", "Not Applicable")},
         {0},
         {1, 2}},
        {"a listed phase not done",
         {phase("A", "Independent", "Backend", "Not Applicable"), phase("B", "A", "Client", "Not Applicable"),
          phase("C", "Independent", "Client", "Not Applicable")},
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.tasks = task("Query", c.phases);
        w.body = [&c](Fake &a, Fake &) {
            GnaT_Custom_Phase_Info **p = parse(a);
            // Stands in for a completion. A phase that is already done counts for the lists naming
            // it but is not returned itself, so {0} done gives {1, 2} and not {0, 1, 2}.
            for (int d : c.done) p[d]->state = GnaC_Custom_Phase_Done;
            PrgT_List *ready = gna_custom_mgr_new_phases_get(&a.sv, 0);
            EXPECT_EQ(ints_of(ready), c.ready);
            // The first call frees the integers in the list, the second the list itself; both are
            // needed to pass the leak check.
            prim_prg_list_free(ready);
            prim_prg_list_destroy(ready);
            // The walk marks what it returns as started. This is what keeps the second walk from
            // handing out the same phases again.
            for (int r : c.ready) EXPECT_EQ(p[r]->state, GnaC_Custom_Phase_Started);
            ready = gna_custom_mgr_new_phases_get(&a.sv, 0);
            EXPECT_EQ(ints_of(ready), std::vector<int>{}) << "a second walk finds none again";
            prim_prg_list_free(ready);
            prim_prg_list_destroy(ready);
        };
        run_world(w);
    }
}

// The resolution recorded for name under context, "none" without one.
std::string recorded(Fake &f, const char *name, const char *context) {
    // With a null real name the call serves as a lookup. The same function given a real name, as
    // in the cases below, records one.
    return text_of(gna_custom_mgr_symbolic_name_resolve(&f.sv, name, nullptr, context, 1));
}

// A single server makes the draw certain, so the expected lines can name "S1" outright.
const char *const kOneServer =
    R"J({"Symbolic Name": "Server", "Actual Name": [{"Name": "S1", "Selection Weight": 1}]})J";

TEST_F(CustomMgrPhases, SchedulingRunsPhasesHereOrDelegatesThem) {
    struct Case {
        const char *what;
        std::vector<std::string> phases;
        // Either function may be null, which means nothing to prepare or nothing to check.
        std::function<void(Fake &a)> before;  // after the parse, before the scheduling
        std::function<void(Fake &a)> check;
        std::vector<std::string> received;
        size_t log_entries;
        const char *context = GnaC_Custom_Original_Node;
        const char *warning = nullptr;  // debugger lines the run must show
    };
    // In the expected lines -8 is the code of a command between managers. Command 4 is Source
    // Register and carries a real name that is already resolved; command 3 is Begin, which leaves
    // the choice of server to the receiver. Independent phases look up the managers of their
    // source in the registry, whereas dependent ones use a name recorded earlier or the previous
    // source.
    const Case cases[] = {
        {"sourced here, a server, not the last phase: the server node is asked to start the application",
         {phase("X", "Independent", "Client", "Server"), phase("Y", "Previous Phase", "Client", "Not Applicable")},
         nullptr,
         [](Fake &a) {
             GnaT_Custom_Phase_Info *x = a.sv.task_info_array_ptr[0]->phases[0];
             EXPECT_EQ(x->server_index, 0);
             EXPECT_EQ(x->start_time, 1.0) << "processed";
             EXPECT_EQ(recorded(a, "Server", GnaC_Custom_Original_Node), "S1");
             // Y waits for X, which has started but is not done, so the same call must leave Y
             // untouched.
             EXPECT_EQ(a.sv.task_info_array_ptr[0]->phases[1]->state, 0);
         },
         {"s2 0 profile Office end 100 app 3 prof 2 row 1"},
         0},
        {"the last phase makes no contact",
         {phase("X", "Independent", "Client", "Server")},
         nullptr,
         [](Fake &a) { EXPECT_EQ(a.sv.task_info_array_ptr[0]->phases[0]->start_time, 1.0); },
         {},
         0},
        {"a destination without row: logged, run as local work",
         {phase("X", "Independent", "Client", "Unmapped")},
         nullptr,
         [](Fake &a) {
             // With no server, the index is -1 rather than 0, which would mean the first server.
             EXPECT_EQ(a.sv.task_info_array_ptr[0]->phases[0]->server_index, -1);
             // Local work is a CPU job: no transaction is issued.
             EXPECT_EQ(a.sv.task_info_array_ptr[0]->phases[0]->start_time, 0.0);
         },
         {},
         1},
        {"independent, sourced elsewhere, the destination resolved in the same call: Source Register",
         {phase("X", "Independent", "Client", "Server"), phase("Y", "Independent", "Backend", "Server")},
         nullptr,
         nullptr,
         {"s2 0 profile Office end 100 app 3 prof 2 row 1",
          "b -8 task 0 phase 1 command 4 sym Server real S1 src none"},
         0},
        {"independent, sourced elsewhere, another destination: Begin",
         {phase("X", "Independent", "Client", "Server"), phase("Y", "Independent", "Backend", "Other")},
         nullptr,
         nullptr,
         {"s2 0 profile Office end 100 app 3 prof 2 row 1",
          "b -8 task 0 phase 1 command 3 sym Other real none src none"},
         0},
        {"independent, two managers of the source: each gets the Begin",
         {phase("X", "Independent", "Client", "Not Applicable"), phase("Y", "Independent", "Backend", "Other")},
         [](Fake &a) {
             // A second manager of "Backend": a's own module under another index.
             gna_custom_mgr_info_add(a.sv.own_module_objid, a.sv.my_prohandle, "Backend", "Office", "Custom App", "A",
                                     4);
         },
         [](Fake &a) { gna_custom_mgr_info_remove(a.sv.own_module_objid, "Office", "Custom App", 4); },
         {"b -8 task 0 phase 1 command 3 sym Other real none src none",
          "a -8 task 0 phase 1 command 3 sym Other real none src none"},
         0},
        {"independent, no manager of the source: nothing sent",
         {phase("X", "Independent", "Client", "Not Applicable"), phase("Y", "Independent", "Nobody", "Server")},
         nullptr,
         nullptr,
         {},
         0,
         GnaC_Custom_Original_Node,
         "Warning from gna_custom_mgr:\nCould not find any nodes with source name:\nNobody\n"
         "Make sure that at least one node has this name enabled in 'Source Preferences'\n"},
        {"dependent, the destination is the own source: Source Register with the TPAL name",
         {phase("X", "Independent", "Client", "Not Applicable"), phase("Y", "X", "Backend", "Client")},
         [](Fake &a) {
             // Y lists X, so without this Y would not be ready and nothing would be sent at all.
             a.sv.task_info_array_ptr[0]->phases[0]->state = GnaC_Custom_Phase_Done;
             // Y's destination is the same name, so it needs no draw: the destination is this
             // manager, and its own TPAL name "A" goes out as the real name.
             a.sv.my_own_source_name = "Client";
             // Tells the manager which node "Backend" stands for. A dependent phase is sent to the
             // node recorded here, and the last case, which leaves this out, logs an error and
             // sends nothing.
             gna_custom_mgr_symbolic_name_resolve(&a.sv, "Backend", "B", GnaC_Custom_Original_Node, 3);
         },
         [](Fake &a) { EXPECT_STREQ(a.sv.previous_source_name, "B"); },
         {"b -8 task 0 phase 1 command 4 sym Client real A src A"},
         0},
        {"dependent, another destination: Begin with the context",
         {phase("X", "Independent", "Client", "Not Applicable"), phase("Y", "X", "Backend", "Server")},
         [](Fake &a) {
             a.sv.task_info_array_ptr[0]->phases[0]->state = GnaC_Custom_Phase_Done;
             // Recorded under the context the scheduling is called with, which then travels in the
             // Begin as its real name, "Original Node".
             gna_custom_mgr_symbolic_name_resolve(&a.sv, "Backend", "B", GnaC_Custom_Original_Node, 3);
         },
         nullptr,
         {"b -8 task 0 phase 1 command 3 sym none real Original Node src none"},
         0},
        {"dependent, not applicable: the source's node, known under the context, is recorded under the original "
         "node",
         {phase("X", "Independent", "Client", "Not Applicable"), phase("Y", "X", "Backend", "Not Applicable")},
         [](Fake &a) {
             a.sv.task_info_array_ptr[0]->phases[0]->state = GnaC_Custom_Phase_Done;
             // Known only under "Ctx", the context this case schedules with. The check then finds
             // the same node under the original node as well, which shows that the scheduling
             // added that entry.
             gna_custom_mgr_symbolic_name_resolve(&a.sv, "Backend", "B", "Ctx", 3);
         },
         [](Fake &a) { EXPECT_EQ(recorded(a, "Backend", GnaC_Custom_Original_Node), "B"); },
         {"b -8 task 0 phase 1 command 3 sym none real Ctx src none"},
         0,
         "Ctx"},
        {"dependent, previous source: the node of previous_source_name",
         {phase("X", "Independent", "Backend", "Not Applicable"), phase("Y", "X", "Previous Source", "Server")},
         [](Fake &a) {
             a.sv.task_info_array_ptr[0]->phases[0]->state = GnaC_Custom_Phase_Done;
             // Holds a TPAL name, not a symbolic one, so no recorded resolution is needed to find
             // the node.
             std::snprintf(a.sv.previous_source_name, sizeof a.sv.previous_source_name, "B");
         },
         nullptr,
         {"b -8 task 0 phase 1 command 3 sym none real Original Node src none"},
         0},
        {"dependent, no name recorded: logged once, nothing sent",
         {phase("X", "Independent", "Client", "Not Applicable"), phase("Y", "X", "Backend", "Server")},
         [](Fake &a) { a.sv.task_info_array_ptr[0]->phases[0]->state = GnaC_Custom_Phase_Done; },
         nullptr,
         {},
         1,
         GnaC_Custom_Original_Node,
         "Warning from gna_custom_mgr:\nSymbolic Name 'Backend' Not Defined\n\nSee the log message for further "
         "explanation\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.tasks = task("Query", c.phases);
        w.prefs["a"] = kOneServer;
        w.body = [&c](Fake &a, Fake &) {
            // The order matters: the preparation changes phase records, which exist only after the
            // parse, and both must be in place before the scheduling walks the phases.
            parse(a);
            if (c.before) c.before(a);
            gna_custom_mgr_phase_schedule(&a.sv, 0, c.context, 0);
            // Sees the state directly after the call, before any interrupt it sent has been
            // delivered.
            if (c.check) c.check(a);
        };
        const Outcome out = run_world(w);
        EXPECT_EQ(out.received, c.received);
        // Also holds for the cases expecting 0, where a stray log entry would fail the test.
        EXPECT_EQ(out.log.size(), c.log_entries);
        if (c.warning != nullptr) EXPECT_NE(out.odb.find(c.warning), std::string::npos) << out.odb;
    }
}

// Two phases sourced here with one destination: the second keeps the
// server drawn for the first, whatever its own draw would give.
TEST_F(CustomMgrPhases, AResolvedDestinationKeepsItsServer) {
    World w;
    w.tasks =
        task("Query", {phase("X", "Independent", "Client", "Server"), phase("Y", "Independent", "Client", "Server")});
    // Equal weights, so two independent draws would disagree about half the time.
    w.prefs["a"] =
        R"J({"Symbolic Name": "Server", "Actual Name": [{"Name": "S1", "Selection Weight": 1}, {"Name": "S2", "Selection Weight": 1}]})J";
    w.body = [](Fake &a, Fake &) {
        GnaT_Custom_Phase_Info **p = parse(a);
        gna_custom_mgr_phase_schedule(&a.sv, 0, GnaC_Custom_Original_Node, 0);
        EXPECT_GE(p[0]->server_index, 0);
        EXPECT_EQ(p[1]->server_index, p[0]->server_index);
        // Equal indexes alone could come from two lucky draws; a single recorded resolution shows
        // that the second phase reused the first result.
        EXPECT_EQ(prim_prg_list_size(a.sv.symbolic_resolutions_lptr), 1) << "one draw, recorded once";
    };
    run_world(w);
}

// The weighted draw, 1000 times per case.
TEST_F(CustomMgrPhases, ServerPickDrawsByTheNormalisedWeights) {
    World w;
    w.tasks = task("Query", {phase("X", "Independent", "Client", "Server")});
    w.prefs["a"] =
        R"J({"Symbolic Name": "Server", "Actual Name": [{"Name": "S1", "Selection Weight": 0}, {"Name": "S2", "Selection Weight": 0}]})J";
    w.body = [](Fake &a, Fake &) {
        PrgT_List *indexes = prim_prg_list_create();
        // The values 5 and 7 differ from the positions 0 and 1, so the test can tell whether the
        // pick returns the listed index or merely the position. The list owns the copies, which
        // are freed below.
        for (int v : {5, 7}) prim_prg_list_insert(indexes, prim_prg_mem_copy_create(&v, sizeof v), PRGC_LISTPOS_TAIL);
        const struct {
            double w0, w1;
            // Bounds on how often the first server comes up in 1000 draws. Shares of 0.2 and 0.2
            // leave 0.6 uncovered, and that part falls to the last server: the first is expected
            // about 200 times, the second about 800, not 500 each.
            int min_first, max_first;
        } cases[] = {{1.0, 0.0, 1000, 1000}, {0.0, 1.0, 0, 0}, {0.2, 0.2, 150, 250}};
        for (const auto &c : cases) {
            // The names stay null, because the draw needs only the weights and the list of
            // indexes.
            GnaT_Custom_Weighted_Server servers[2] = {{nullptr, c.w0}, {nullptr, c.w1}};
            int first = 0, last = 0;
            for (int i = 0; i < 1000; i++) {
                const int pick = gna_custom_mgr_server_pick(&a.sv, servers, indexes, 2);
                first += pick == 5;
                last += pick == 7;
            }
            EXPECT_GE(first, c.min_first) << c.w0 << "/" << c.w1;
            EXPECT_LE(first, c.max_first) << c.w0 << "/" << c.w1;
            EXPECT_EQ(first + last, 1000) << "a valid index every time";
        }
        // Without servers the array may be null; the count of 0 decides before anything is read
        // from it.
        EXPECT_EQ(gna_custom_mgr_server_pick(&a.sv, nullptr, indexes, 0), -1);
        prim_prg_list_free(indexes);
        prim_prg_list_destroy(indexes);

        // Weights 0 and 0: no servers, so the phase runs as local work.
        GnaT_Custom_Phase_Info **p = parse(a);
        EXPECT_EQ(p[0]->server_count, 0);
        EXPECT_EQ(p[0]->weighted_servers, nullptr);
        gna_custom_mgr_phase_schedule(&a.sv, 0, GnaC_Custom_Original_Node, 0);
        EXPECT_EQ(p[0]->server_index, -1);
        EXPECT_EQ(p[0]->start_time, 0.0) << "a CPU job, no transaction";
    };
    const Outcome out = run_world(w);
    // The one entry comes from scheduling a phase that has a destination but no server; the draws
    // before it log nothing.
    EXPECT_EQ(out.log.size(), 1u);
}

// A "gna_custom_mgr_info" from b's handle, as another manager sends it.
Ici *command_ici(Fake &b, int task, int phase, int command, const char *sym, const char *real, const char *src) {
    // The caller hands the result to the command processor, which disposes of it, so each ICI can
    // be used for one command only.
    Ici *ici = prim_ici_create(GnaC_Custom_Mgr_Info_Ici_Format);
    prim_ici_attr_set(ici, GnaC_Cmi_Task_Index, task);
    prim_ici_attr_set(ici, GnaC_Cmi_Phase_Index, phase);
    prim_ici_attr_set(ici, GnaC_Cmi_Phase_Command, command);
    // The receiver keeps this handle as the originator of a delegated phase, which the Source
    // Register case checks by its process id.
    prim_ici_attr_set(ici, GnaC_Cmi_Prohandle, &b.sv.my_prohandle);
    // A null argument leaves the attribute unset, which is how the cases test a command that
    // arrives without that field.
    if (sym) prim_ici_attr_set(ici, GnaC_Cmi_Symbolic_Name, sym);
    if (real) prim_ici_attr_set(ici, GnaC_Cmi_Real_Name, real);
    if (src) prim_ici_attr_set(ici, GnaC_Cmi_Source_Name, src);
    // The totals belong to a completion only; the receiver adds them to those of the task.
    if (command == GnaC_Cmi_Command_Phase_Completion) {
        prim_ici_attr_set(ici, GnaC_Cmi_Total_Think_Time, 0.5);
        prim_ici_attr_set(ici, GnaC_Cmi_Total_Request_Size, 100.0);
        prim_ici_attr_set(ici, GnaC_Cmi_Total_Response_Size, 200.0);
    }
    return ici;
}

TEST_F(CustomMgrPhases, PhaseCommandsFromAnotherManager) {
    struct Case {
        const char *what;
        // Commands are processed by a direct call inside the body, not through an interrupt, so
        // their effect can be checked on the next line.
        std::function<void(Fake &a, Fake &b)> body;
        std::vector<std::string> received;
        const char *debugger_line = nullptr;
    };
    const Case cases[] = {
        {"Source Register: delegated, the resolution under the sender's source name, the server of the real name",
         [](Fake &a, Fake &b) {
             // "S9" is not in a's preferences, which list only "S1", so its server record can come
             // only from the command.
             gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 0, 4, "Server", "S9", "B"));
             // No parse was made beforehand: the first command for the task made its phase
             // records.
             EXPECT_EQ(a.sv.phases_already_parsed, 1);
             GnaT_Custom_Phase_Info *x = a.sv.task_info_array_ptr[0]->phases[0];
             EXPECT_EQ(x->delegated_flag, 1);
             // Tells the two kinds of delegated phase apart: 0 after Source Register, where the
             // server is given, and 1 after Begin.
             EXPECT_EQ(x->begin_flag, 0);
             EXPECT_EQ(x->originator_prohandle.pro_id, b.sv.my_prohandle.pro_id);
             EXPECT_EQ(recorded(a, "Server", "B"), "S9");
             EXPECT_STREQ(a.sv.server_info_array_ptr[x->server_index]->server_name, "S9");
             EXPECT_EQ(x->start_time, 1.0);
             EXPECT_EQ(a.sv.invoked_phase_index, 0);
         },
         {}},
        {"Begin of a previous-source destination naming no server: not resolved, not processed",
         [](Fake &a, Fake &b) {
             gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 1, 3, nullptr, "Nope", nullptr));
             GnaT_Custom_Phase_Info *y = a.sv.task_info_array_ptr[0]->phases[1];
             EXPECT_EQ(y->begin_flag, 1);
             // The unresolved index differs from the -1 of local work, so the phase is not
             // mistaken for one that needs no server.
             EXPECT_EQ(y->server_index, -100);
             EXPECT_EQ(y->start_time, 0.0);
         },
         {},
         "  Previous Source not defined at A\n"},
        {"Begin of a destination with a row: drawn, the server node asked, processed",
         [](Fake &a, Fake &b) {
             // The real name of a Begin is the context, the same text a delegating manager sends.
             // The server is therefore drawn from a's own table, where "S1" is the only choice.
             gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 0, 3, nullptr, "Original Node", nullptr));
             GnaT_Custom_Phase_Info *x = a.sv.task_info_array_ptr[0]->phases[0];
             EXPECT_EQ(x->server_index, 0);
             EXPECT_EQ(x->start_time, 1.0);
         },
         {"s2 0 profile Office end 100 app 3 prof 2 row 1"}},
        {"Phase Completion: the totals, the real name recorded, the next phases scheduled",
         [](Fake &a, Fake &b) {
             parse(a);
             // Keeps the command from parsing again, which would replace the records made on the
             // line above.
             a.sv.phases_already_parsed = 1;
             gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 0, 2, "Server", "S7", "B"));
             GnaT_Custom_Task_Info *t = a.sv.task_info_array_ptr[0];
             EXPECT_EQ(t->phases[0]->state, GnaC_Custom_Phase_Done);
             // Two phases less the completed one.
             EXPECT_EQ(t->phases_remaining, 1);
             EXPECT_EQ(t->total_request_generation_time, 0.5);
             EXPECT_EQ(t->total_request_size, 100.0);
             EXPECT_EQ(t->total_response_size, 200.0);
             EXPECT_EQ(recorded(a, "Server", "B"), "S7");
             EXPECT_EQ(t->phases[1]->state, GnaC_Custom_Phase_Started) << "Y depends on X";
             // Y was started by the completion of X. Its own completion brings the remaining count
             // to 0, which closes the task and counts it for the manager.
             gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 1, 2, "Not Applicable", nullptr, nullptr));
             EXPECT_EQ(t->state, GnaC_Custom_Phase_Done) << "no phase remains";
             EXPECT_EQ(a.sv.number_of_tasks_completed, 1);
         },
         {}},
        {"a completion without source name: recorded under the original node",
         [](Fake &a, Fake &b) {
             parse(a);
             a.sv.phases_already_parsed = 1;
             gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 0, 2, "Server", "S7", nullptr));
             // Without a source name to serve as the context, the original node takes its place.
             EXPECT_EQ(recorded(a, "Server", GnaC_Custom_Original_Node), "S7");
             EXPECT_EQ(a.sv.task_info_array_ptr[0]->phases[1]->state, GnaC_Custom_Phase_Started);
         },
         {}},
        {"a completion of phase 0 naming the previous source records nothing",
         [](Fake &a, Fake &b) {
             parse(a);
             a.sv.phases_already_parsed = 1;
             gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 0, 2, "Previous Source", "S7", "B"));
             EXPECT_EQ(prim_prg_list_size(a.sv.symbolic_resolutions_lptr), 0);
         },
         {}},
        {"other commands and indexes outside the tasks do nothing",
         [](Fake &a, Fake &b) {
             // An unknown command first, then task indexes on either side of the single task 0,
             // then phase indexes on either side of the two phases 0 and 1. Writing out the first
             // tuple gives the type for the braces after it. The ICIs must be disposed of even
             // though the commands are ignored, or the leak check fails.
             for (auto [task, phase, command] : {std::tuple{0, 0, 7}, {-1, 0, 4}, {1, 0, 4}, {0, 2, 4}, {0, -1, 2}})
                 gna_custom_mgr_remote_command_process(&a.sv,
                                                       command_ici(b, task, phase, command, "Server", "S9", "B"));
             // Still 0: the indexes are rejected before any parse is made for the command.
             EXPECT_EQ(a.sv.phases_already_parsed, 0);
             EXPECT_EQ(prim_prg_list_size(a.sv.symbolic_resolutions_lptr), 0);
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        // X has its source on the other node, so a runs it only when told to by a command.
        w.tasks = task("Query", {phase("X", "Independent", "Backend", "Server"),
                                 phase("Y", "Previous Phase", "Client", "Previous Source")});
        w.prefs["a"] = kOneServer;
        w.body = c.body;
        const Outcome out = run_world(w);
        EXPECT_EQ(out.received, c.received);
        if (c.debugger_line != nullptr) EXPECT_NE(out.odb.find(c.debugger_line), std::string::npos) << out.odb;
    }
}

// Commands for two tasks of a manager that had parsed neither: each task
// gets its records at its first command.
TEST_F(CustomMgrPhases, EachTaskGetsItsRecordsAtItsFirstCommand) {
    World w;
    w.tasks = task("Query", {phase("X", "Independent", "Backend", "Server")}) + ", " +
              task("Chain", {phase("C0", "Independent", "Backend", "Server"), phase("C1", "C0", "Backend", "Server")});
    w.body = [](Fake &a, Fake &b) {
        // This sets phases_already_parsed, a flag of the whole manager, while phase records belong
        // to one task. The next command is for the other task and must still get records made.
        gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 0, 4, "Server", "S9", "B"));
        gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 1, 1, 4, "Server", "S9", "B"));
        // Stops the body here on failure, as the next lines go through this pointer.
        ASSERT_NE(a.sv.task_info_array_ptr[1]->phases, nullptr);
        EXPECT_EQ(a.sv.task_info_array_ptr[1]->phases[1]->delegated_flag, 1);
        EXPECT_EQ(a.sv.task_info_array_ptr[1]->phases[1]->start_time, 1.0);
    };
    run_world(w);
}

// A manager that ran a delegated phase of a task parses the task again at
// the next command for it; the records of the first parse go.
TEST_F(CustomMgrPhases, AReparsedTaskFreesItsEarlierRecords) {
    World w;
    w.tasks = task("Query", {phase("X", "Independent", "Backend", "Server"), phase("Y", "X", "Backend", "Server")});
    w.body = [](Fake &a, Fake &b) {
        gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 0, 4, "Server", "S9", "B"));
        // Valid only until the command below parses the task again and frees this record. The
        // later check therefore fetches the phase from the task array anew.
        GnaT_Custom_Phase_Info *x = a.sv.task_info_array_ptr[0]->phases[0];
        // Ending a delegated phase clears the parsed flag, which makes the next command build new
        // records for the task.
        gna_custom_mgr_end_of_phase_process(&a.sv, x, nullptr, x->server_index, 1);
        EXPECT_EQ(a.sv.phases_already_parsed, 0);
        gna_custom_mgr_remote_command_process(&a.sv, command_ici(b, 0, 1, 4, "Server", "S9", "B"));
        EXPECT_EQ(a.sv.phases_already_parsed, 1);
        EXPECT_EQ(a.sv.task_info_array_ptr[0]->phases[1]->delegated_flag, 1);
    };
    run_world(w);
}

// b delegates to a and ends at once, before the interrupt is delivered:
// its TPAL name buffer overwritten, its records (server records,
// resolutions, registry entry) freed. What a receives and records keeps
// the texts sent (the sanitizer build sees any read of freed memory).
TEST_F(CustomMgrPhases, DelegatedTextsOutliveTheirSender) {
    World w;
    // Y runs on a but has b's own source as its destination, so b must send its TPAL name along,
    // the text whose lifetime is tested here.
    w.tasks =
        task("Query", {phase("X", "Independent", "Backend", "Not Applicable"), phase("Y", "X", "Client", "Backend")});
    w.sources = {{"a", {"Client"}}, {"b", {"Backend"}}};
    w.body = [](Fake &a, Fake &b) {
        a.process_commands = true;
        parse(a);
        // With its records in place, a uses them when the command arrives instead of parsing at
        // that point.
        a.sv.phases_already_parsed = 1;
        GnaT_Custom_Phase_Info **p = parse(b);
        b.sv.phases_already_parsed = 1;
        // Makes Y ready on b's side, so that the scheduling has a phase to delegate.
        p[0]->state = GnaC_Custom_Phase_Done;
        b.sv.my_own_source_name = "Backend";
        // Tells b that "Client" is the node with TPAL name "A", which is where the command for Y
        // goes.
        gna_custom_mgr_symbolic_name_resolve(&b.sv, "Client", "A", GnaC_Custom_Original_Node, 3);
        gna_custom_mgr_phase_schedule(&b.sv, 0, GnaC_Custom_Original_Node, 0);
        // The last byte is left alone, so the buffer stays a terminated text. A receiver still
        // reading it would show a row of x instead of "B".
        std::memset(b.sv.tpal_name, 'x', sizeof b.sv.tpal_name - 1);
        // Still inside the event that sent the command, so all of b's records are gone before a
        // receives it. The release hook calls this again for b at the end of the run and finds
        // nothing left to do.
        fake_release(b);
    };
    // These checks cannot be in the body, because the command is delivered only after it returns.
    // They run in a's release, ahead of the freeing of its records.
    w.after = [](Fake &a, Fake &) {
        EXPECT_EQ(recorded(a, "Backend", "B"), "B")
            << "Source Register: \"Symbolic Name\" -> \"Real Name\" under \"Source Name\"";
        GnaT_Custom_Phase_Info *y = a.sv.task_info_array_ptr[0]->phases[1];
        EXPECT_EQ(y->delegated_flag, 1);
        // The server record on a was made from the text in the command and must hold a copy, since
        // b's buffer no longer contains that name.
        EXPECT_STREQ(a.sv.server_info_array_ptr[y->server_index]->server_name, "B");
    };
    const Outcome out = run_world(w);
    EXPECT_EQ(out.received, std::vector<std::string>{"a -8 task 0 phase 1 command 4 sym Backend real B src B"});
}

}  // namespace
