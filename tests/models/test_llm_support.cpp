// LAN-node support: handles per node, workstation ids and connection
// records, configuration, performance tables read from the fixture files
// (sorting, station-count lookup, exact and blended fills, distributions),
// adjustment tables, data-file and argument errors, the prints and their
// trace labels, and two runs in one process.
//
// The fixtures are tests/data/gdf/*_perf_params.gdf and *_perf_adj_params.gdf;
// llm_bad_1 and llm_bad_2 beside them hold files with one fault each.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "llm_support.h"
#include "model_test_support.h"
#include "util.h"

namespace {

// Exercises the LAN support package inside small kernel runs and compares its handles, tables,
// printed text and fatal lines with expected values. Tests hand a body to run_in_sim, which
// attaches it to the host's hook module, resets the package ahead of it, runs the simulation and
// returns the result, the captured standard output and the debugger lines. Calls within one body
// therefore share handles and tables, while the next run starts afresh. Bodies find their LAN
// nodes by name through node(). The station-index test works on hand-made tables and needs no run.
const std::string kGoodDir = PMSIM_TEST_DATA_DIR "/gdf";
const std::string kBad1Dir = PMSIM_TEST_DATA_DIR "/gdf/llm_bad_1";
const std::string kBad2Dir = PMSIM_TEST_DATA_DIR "/gdf/llm_bad_2";

const std::string kLongName(200, 'x');

// A host node whose hook module "a" runs the test, and three nodes that
// stand for LANs (the last with a name longer than a handle keeps).
std::string scenario_text(const std::string &model_dir) {
    // The directory is pasted into the JSON without escaping, so it must hold no quote or
    // backslash. The model name "tm_hook" and module name "a" tie the host to the hook that
    // run_in_sim installs.
    return R"({"name":"lan","attributes":{"duration":1.0},"model_dirs":[")" + model_dir + R"("],
      "node_models":{"host":{"modules":[{"name":"a","process model":"tm_hook"}]},
                     "lan":{"modules":[]}},
      "nodes":[{"name":"host","model":"host"},{"name":"lan_1","model":"lan"},{"name":"lan_2","model":"lan"},
               {"name":")" +
           kLongName + R"(","model":"lan"}]})";
}

// The name must be one that scenario_text puts in the scenario, and the lookup belongs inside a
// run body, where those nodes have been built.
Objid node(const std::string &name) { return prim_id_from_name(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, name.c_str()); }

// What one run leaves behind: a body that ends the run early still yields its status and fatal
// lines here, along with the text printed up to that point.
struct RunOut {
    simk::RunResult result;
    std::string out;               // standard output
    std::vector<std::string> odb;  // debugger lines
};

// Runs body in the begin-simulation invocation of the host's module, the
// package reset as a run of the model library resets it, with the trace
// labels switched on.
RunOut run_in_sim(const std::function<void()> &body, const std::string &model_dir = kGoodDir,
                  const std::vector<std::string> &labels = {}, uint64_t seed = 1) {
    // The hook table outlives this call but the hook keeps only a reference to body. That holds
    // because the hook is called within simk::run below, and the next run_in_sim replaces the
    // entry before running.
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        if (c.invocation != 0) return;
        // The reset has to come before the body: handles and tables left by an earlier run in this
        // process would otherwise be found by the first get or build.
        kt::std_library_reset();
        body();
    };
    simk::RunOptions o = kt::options_for(scenario_text(model_dir));
    o.seed = seed;
    o.trace_labels = labels;
    RunOut r;
    // The sink writes into r through a reference, so r must stay alive and in place until
    // simk::run has returned.
    o.odb_sink = [&r](const std::string &line) { r.odb.push_back(line); };
    // Capturing spans just the run. Google Test allows one standard-output capture at a time, so a
    // body must not call run_in_sim itself.
    testing::internal::CaptureStdout();
    r.result = simk::run(o);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

void expect_finished(const RunOut &r) { EXPECT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines); }

// Consumes filled rows with their distributions.
void rows_free(LlmT_Perf_Row *rows, int count) {
    // The distribution goes first because its pointer is read from the row that is freed next.
    // FDDI and token-ring rows carry a null distribution, which is handed to the unload as it is.
    for (int i = 0; i < count; i++) prim_dist_unload(rows[i].delay_dist);
    prim_prg_mem_free(rows);
}

// Copies the records into plain vectors of workstation, remote port and local port, in list order.
// One comparison then checks the content, the number and the order of the records.
std::vector<std::vector<int>> conns_of(const LlmT_Lan_Handle *h) {
    std::vector<std::vector<int>> out;
    for (int i = 0; i < prim_prg_list_size(h->trans_conn_list); i++) {
        auto *c = static_cast<const LlmT_Trans_Conn *>(prim_prg_list_access(h->trans_conn_list, i));
        out.push_back({c->wkstn_id, c->rem_port, c->local_port});
    }
    return out;
}

class LlmSupport : public mt::FreshLibrary {};

// ---------------------------------------------------------------------------
// LAN handles

TEST_F(LlmSupport, OneHandlePerNodeStartingUnconfigured) {
    expect_finished(run_in_sim([] {
        // Five gets are made for three nodes: the first three create handles, the repeats must
        // give back the same pointers. The table size of 3 below confirms that the repeats added
        // no entry.
        LlmT_Lan_Handle *a = llm_lan_handle_get(node("lan_1"));
        LlmT_Lan_Handle *b = llm_lan_handle_get(node("lan_2"));
        LlmT_Lan_Handle *longer = llm_lan_handle_get(node(kLongName));
        EXPECT_EQ(llm_lan_handle_get(node("lan_1")), a);
        EXPECT_EQ(llm_lan_handle_get(node("lan_2")), b);
        EXPECT_NE(a, b);
        EXPECT_NE(longer, a);
        EXPECT_NE(longer, b);

        ASSERT_EQ(prim_prg_list_size(LlmI_Lan_Handle_Table), 3) << "a second get adds nothing";
        const char *names[] = {"lan_1", "lan_2"};
        // Entries stand in the order of the first gets, so slots 0 and 1 belong to lan_1 and
        // lan_2. Slot 2 holds the long-named node, whose shortened name is checked separately.
        for (int i = 0; i < 2; i++) {
            auto *e = static_cast<LlmT_Lan_Handle_Table_Entry *>(prim_prg_list_access(LlmI_Lan_Handle_Table, i));
            EXPECT_EQ(e->lan_node_objid, node(names[i]));
            EXPECT_STREQ(e->lan_handle->node_name, names[i]);
        }
        // One byte of the name buffer is kept for the terminating zero, so the stored name is the
        // first LlmC_Node_Name_Size - 1 characters.
        EXPECT_EQ(std::string(longer->node_name), kLongName.substr(0, LlmC_Node_Name_Size - 1));

        // A handle that has not been updated has null pointers for its devices and id
        // distribution, -1 for workstation, type and owner, and a rate of 0.0. Other calls react
        // to these marks: a delay computed at rate 0.0 ends the run, and an id drawn without a
        // distribution is 0.
        EXPECT_EQ(a->device_array, nullptr);
        EXPECT_EQ(a->device_count, 0);
        ASSERT_NE(a->trans_conn_list, nullptr);
        EXPECT_EQ(prim_prg_list_size(a->trans_conn_list), 0);
        EXPECT_EQ(a->current_wkstn_id, -1);
        EXPECT_EQ(a->wkstn_id_dist, nullptr);
        EXPECT_EQ(a->lan_type, -1);
        EXPECT_EQ(a->data_rate, 0.0);
        EXPECT_EQ(a->owner_value, -1);
    }));
}

TEST_F(LlmSupport, NewSessionsRecordTheCurrentWorkstation) {
    expect_finished(run_in_sim([] {
        LlmT_Lan_Handle *h = llm_lan_handle_get(node("lan_1"));
        // An id other than -1 is taken as given and becomes the handle's current workstation; -1
        // asks for a drawn one.
        int id = 7;
        llm_random_wkstn_id_assign(h, &id);
        EXPECT_EQ(h->current_wkstn_id, 7);

        // For a session, -1 means the current workstation, here 7. The record then carries 7, and
        // the caller's variable is changed from -1 to 7 as well.
        int session = -1;
        // The return value is -1 on success and 0 on refusal, the reverse of the usual zero for
        // success.
        EXPECT_EQ(llm_trans_new_session(h, &session, 80, 1025), -1);
        EXPECT_EQ(session, 7) << "the current workstation is written back";
        int given = 3;
        EXPECT_EQ(llm_trans_new_session(h, &given, 21, 1026), -1);
        EXPECT_EQ(given, 3);
        EXPECT_EQ(h->current_wkstn_id, 7) << "a session does not change the current workstation";
        EXPECT_EQ(conns_of(h), (std::vector<std::vector<int>>{{7, 80, 1025}, {3, 21, 1026}}));

        // A null handle or a null id pointer is refused with 0 and records nothing, so the list
        // still has the two records made above.
        int none = -1;
        EXPECT_EQ(llm_trans_new_session(nullptr, &none, 80, 1025), 0);
        EXPECT_EQ(llm_trans_new_session(h, nullptr, 80, 1025), 0);
        EXPECT_EQ(prim_prg_list_size(h->trans_conn_list), 2);
    }));
}

TEST_F(LlmSupport, FreeingRemovesOnlyTheFirstRecordEqualInAllThreeFields) {
    using Conns = std::vector<std::vector<int>>;
    // The first and last records are equal, and each of the three between them differs from the
    // first in exactly one field. A match that ignored a field, or that removed equal records
    // together, would leave a different list.
    const Conns recorded = {{7, 80, 1025}, {7, 80, 1026}, {7, 81, 1025}, {8, 80, 1025}, {7, 80, 1025}};
    struct Case {
        std::vector<int> freed;
        Conns left;
    };
    const std::vector<Case> cases = {
        {{7, 80, 1025}, {{7, 80, 1026}, {7, 81, 1025}, {8, 80, 1025}, {7, 80, 1025}}},
        {{8, 80, 1025}, {{7, 80, 1025}, {7, 80, 1026}, {7, 81, 1025}, {7, 80, 1025}}},
        {{7, 81, 1026}, recorded},  // each field matches some record, no record all three
        {{9, 9, 9}, recorded},
    };
    // Each case gets its own run, so the list starts with the five records again and one removal
    // does not affect the next case.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.freed));
        expect_finished(run_in_sim([&] {
            LlmT_Lan_Handle *h = llm_lan_handle_get(node("lan_1"));
            // The record is copied by the loop because the session call takes a writable pointer
            // to the id, while recorded is const and serves as an expected value too. The ids are
            // not -1, so they are stored unchanged.
            for (auto r : recorded) llm_trans_new_session(h, &r[0], r[1], r[2]);
            llm_trans_conn_record_free(h, c.freed[0], c.freed[1], c.freed[2]);
            EXPECT_EQ(conns_of(h), c.left);
        }));
    }
}

TEST_F(LlmSupport, UpdateConfiguresDevicesTypeRateAndOwner) {
    // Bits per second, indexed by the LAN type number. FDDI, type 3, has the same rate as type 1,
    // and the two token-ring types follow with 4 and 16 million.
    const double rates[LlmC_Lan_Type_Count] = {1e7, 1e8, 1e9, 1e8, 4e6, 16e6};
    expect_finished(run_in_sim([&] {
        for (int type = 0; type < LlmC_Lan_Type_Count; type++) {
            SCOPED_TRACE(type);
            // The same handle is updated for each type in turn, so each pass after the first also
            // tests replacing an existing device array. Slots 0 and 1 must be null again although
            // the previous pass filled slot 0.
            LlmT_Lan_Handle *h = llm_lan_handle_get(node("lan_1"));
            // Four workstations from first index 2 need 2 + 4 = 6 slots. Slots 2 to 5 are filled,
            // with the stream numbers 3 and 5 and the address 11 repeated in each.
            EXPECT_EQ(llm_lan_handle_update(h, 4, 2, type, 9, 3, 5, 11), -1);
            ASSERT_EQ(h->device_count, 6);
            EXPECT_EQ(h->device_array[0], nullptr) << "the slots before the first index are the caller's";
            EXPECT_EQ(h->device_array[1], nullptr);
            for (int i = 2; i < 6; i++) {
                const LlmT_Lan_Device *d = h->device_array[i];
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->member_flag, 0);
                // Device ids count from 0 at the first index and do not follow the slot number:
                // slot 2 holds device 0 and slot 5 holds device 3.
                EXPECT_EQ(d->device_id, i - 2);
                EXPECT_EQ(d->instrm, 3);
                EXPECT_EQ(d->outstrm, 5);
                EXPECT_EQ(d->mac_address, 11);
            }
            EXPECT_EQ(h->lan_type, type);
            EXPECT_EQ(h->owner_value, 9);
            EXPECT_EQ(h->data_rate, rates[type]);
            EXPECT_NE(h->wkstn_id_dist, nullptr);
            // The delay is size over rate: 12000 bits at 1e7 bits per second take 0.0012 seconds.
            // Exact equality works because both sides are the same division.
            EXPECT_EQ(llm_tx_delay_compute(h, 12000.0), 12000.0 / rates[type]);

            // A record the caller puts before the first index becomes the
            // handle's: the next update (and the reset) frees it.
            h->device_array[0] = static_cast<LlmT_Lan_Device *>(prim_prg_mem_alloc(sizeof(LlmT_Lan_Device)));
        }
        LlmT_Lan_Handle *h = llm_lan_handle_get(node("lan_1"));
        // With no workstations and first index 0 there are no slots, so the array pointer becomes
        // null while the update still reports success. The array of the last pass, with the record
        // placed in its slot 0, is released on the way.
        EXPECT_EQ(llm_lan_handle_update(h, 0, 0, LlmC_Tr4, 1, 0, 0, 0), -1);
        EXPECT_EQ(h->device_count, 0);
        EXPECT_EQ(h->device_array, nullptr);
    }));
}

TEST_F(LlmSupport, DrawnWorkstationIdsStayBelowTheCountLessOne) {
    struct Case {
        int wkstn_count;
        int max_id;  // every id 0 .. max_id is drawn
    };
    // A count of n gives ids 0 to n - 2, so 6 workstations draw 0 to 4. Counts 0, 1 and 2 leave
    // the single id 0, which keeps the range from turning empty or negative.
    const std::vector<Case> cases = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {6, 4}};
    expect_finished(run_in_sim([&] {
        LlmT_Lan_Handle *h = llm_lan_handle_get(node("lan_1"));
        int before_update = -1;
        // Before an update the handle has no distribution to draw from, and the caller gets 0 in
        // place of the -1 it passed.
        llm_random_wkstn_id_assign(h, &before_update);
        EXPECT_EQ(before_update, 0) << "no distribution yet";
        for (const auto &c : cases) {
            SCOPED_TRACE(c.wkstn_count);
            llm_lan_handle_update(h, c.wkstn_count, 0, LlmC_Eth10T, 0, 0, 0, 0);
            std::vector<int> seen(c.max_id + 1, 0);
            // The run's seed is fixed, so the 400 draws repeat from one execution to the next. The
            // ASSERT bounds must precede seen[id]++, since they stop the body before an id outside
            // the vector is used as an index.
            for (int n = 0; n < 400; n++) {
                int id = -1;
                llm_random_wkstn_id_assign(h, &id);
                ASSERT_GE(id, 0);
                ASSERT_LE(id, c.max_id);
                EXPECT_EQ(h->current_wkstn_id, id);
                seen[id]++;
            }
            // The bounds above show that no id is too large; this shows that the range is not too
            // small, as each allowed id has to turn up.
            for (int id = 0; id <= c.max_id; id++) EXPECT_GT(seen[id], 0) << "id " << id;
        }
    }));
}

// ---------------------------------------------------------------------------
// Errors that end the run

TEST_F(LlmSupport, BadArgumentsEndTheRun) {
    const std::string header = "Error in LLM support code (llm_support.):";
    struct Case {
        const char *what;
        std::function<void()> call;
        std::vector<std::string> lines;
    };
    // A lambda and not a handle, because the handle can be made only inside the run that each case
    // starts. The cases call it from within the body.
    auto lan = [] { return llm_lan_handle_get(node("lan_1")); };
    // Outputs for the table builds that are expected to fail. They are left unset because nothing
    // reads them once the run has ended.
    double step;
    int count;
    LlmT_Perf_Row *rows;
    // Type numbers are tried just outside each range: -1 and 6 against 0 to 5. FDDI, type 3, is
    // valid for an update or a performance table but not for an adjustment table, which covers
    // types 0 to 2.
    const std::vector<Case> cases = {
        {"update, type 6",
         [&] { llm_lan_handle_update(lan(), 4, 0, 6, 0, 0, 0, 0); },
         {"Invalid LAN type specified.", "LAN type 6 is not one of 0 to 5."}},
        {"update, type -1",
         [&] { llm_lan_handle_update(lan(), 4, 0, -1, 0, 0, 0, 0); },
         {"Invalid LAN type specified.", "LAN type -1 is not one of 0 to 5."}},
        {"table, type 6",
         [&] { llm_lan_performance_table_build(6, 4, &step, &count, &rows); },
         {"Invalid LAN type specified.", "LAN type 6 is not one of 0 to 5."}},
        {"table, type -1",
         [&] { llm_lan_performance_table_build(-1, 4, &step, &count, &rows); },
         {"Invalid LAN type specified.", "LAN type -1 is not one of 0 to 5."}},
        {"adjustment, FDDI",
         [&] { llm_lan_performance_adjustment_table_build(LlmC_Fddi); },
         {"Invalid LAN type specified.", "LAN type 3 is not one of 0 to 2."}},
        {"adjustment, type -1",
         [&] { llm_lan_performance_adjustment_table_build(-1); },
         {"Invalid LAN type specified.", "LAN type -1 is not one of 0 to 2."}},
        {"negative workstation count",
         [&] { llm_lan_handle_update(lan(), -1, 0, 0, 0, 0, 0, 0); },
         {"Invalid LAN workstation count or first device index specified.",
          "LAN node (lan_1): workstation count -1, first device index 0."}},
        {"negative first device index",
         [&] { llm_lan_handle_update(lan(), 3, -2, 0, 0, 0, 0, 0); },
         {"Invalid LAN workstation count or first device index specified.",
          "LAN node (lan_1): workstation count 3, first device index -2."}},
        {"delay of an unconfigured LAN",
         [&] { llm_tx_delay_compute(lan(), 1000.0); },
         {"Unable to compute a transmission delay.", "LAN node (lan_1) has no data rate: its LAN type was never set."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool returned = false;
        // The flag is set after the call, so it stays false when the call ends the run and does
        // not come back. That separates an error that stops the body from one that is merely
        // recorded.
        RunOut r = run_in_sim([&] {
            c.call();
            returned = true;
        });
        EXPECT_EQ(r.result.status, 1);
        EXPECT_FALSE(returned);
        // The expected report is the common header followed by the case's own lines. The whole
        // list is compared, so an extra line or a changed order fails too.
        std::vector<std::string> want = {header};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(r.result.fatal_lines, want);
    }
}

// Every fault of a data file ends the run naming the file and the fault;
// nothing read of the file stays allocated (the fixture checks).
TEST_F(LlmSupport, UnusableDataFilesEndTheRun) {
    // One faulty file and the report it must cause. The flag chooses between the adjustment build
    // and the performance build, which read different files for the same LAN type.
    struct Case {
        std::string dir;
        bool adjustment;
        int lan_type;
        const char *file;
        std::string fault;
    };
    // Two directories are needed because a technology has one file name per kind of table, so a
    // second fault in it needs another place. The row count follows from rate and step: 100
    // million bits per second in steps of 25 million needs 4 rows, so a block of 3 is rejected.
    // The line beginning with 3 in the FDDI file stands where a new block should begin, and 55
    // adjustment rows are one short of the 56 required.
    const std::vector<Case> cases = {
        {kBad1Dir, false, LlmC_Eth10T, "eth10T_perf_params.gdf",
         "Station count 10: expected a load step (a number above 0), found \"0\"."},
        {kBad2Dir, false, LlmC_Eth10T, "eth10T_perf_params.gdf",
         "Station count 10: expected a load step (a number above 0), found \"-2500000\"."},
        {kBad1Dir, false, LlmC_Eth100T, "eth100T_perf_params.gdf",
         "Station count 10: a load step of 25000000 bits/s needs 4 rows; the block has 3."},
        {kBad1Dir, false, LlmC_Eth1000X, "eth1000X_perf_params.gdf",
         "Station count 12, row 2: expected four comma-separated numbers, found \"2, 0.00002, 0.0000000004\"."},
        {kBad2Dir, false, LlmC_Eth100T, "eth100T_perf_params.gdf",
         "Station count 10, row 3: expected four comma-separated numbers, found \"3, abc, 0.0003, 0.03\"."},
        {kBad1Dir, false, LlmC_Fddi, "fddi_perf_params.gdf",
         "Expected \"STATION COUNT\" to begin a block, found \"3, 0.0006, 0.00000036, 0.0003\"."},
        {kBad1Dir, false, LlmC_Tr4, "tr4_perf_params.gdf", "The file holds no \"STATION COUNT\" block."},
        {kBad1Dir, false, LlmC_Tr16, "tr16_perf_params.gdf",
         "Expected a station count (an integer) after \"STATION COUNT\", found \"eight\"."},
        {kBad2Dir, false, LlmC_Fddi, "fddi_perf_params.gdf", "No model directory holds the file."},
        {kBad1Dir, true, LlmC_Eth10T, "eth10T_perf_adj_params.gdf",
         "The file holds 55 rows after its two header lines; 56 are needed."},
        {kBad1Dir, true, LlmC_Eth100T, "eth100T_perf_adj_params.gdf",
         "Row 7: expected an integer and two numbers, found \"207, 0.5\"."},
        {kBad1Dir, true, LlmC_Eth1000X, "eth1000X_perf_adj_params.gdf",
         "Header line 2: expected an integer, found \"two\"."},
        {kBad2Dir, true, LlmC_Eth10T, "eth10T_perf_adj_params.gdf", "No model directory holds the file."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + std::string(" in ") + c.dir);
        RunOut r = run_in_sim(
            [&] {
                if (c.adjustment) {
                    llm_lan_performance_adjustment_table_build(c.lan_type);
                } else {
                    double step;
                    int count;
                    LlmT_Perf_Row *rows;
                    // Station count 10 only completes the argument list: the whole file is checked
                    // first, so a fault in the block for 12 stations is reported as well.
                    llm_lan_performance_table_build(c.lan_type, 10, &step, &count, &rows);
                }
            },
            c.dir);
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(r.result.fatal_lines,
                  (std::vector<std::string>{"Error in LLM support code (llm_support.):",
                                            "Unable to read LAN performance data file.", c.file, c.fault}));
        // The package's tables can still be read here because they are cleared by the next reset
        // and not by the end of the run. A failed read must leave the slot marked as not built and
        // with no entries, so that a partly read table is not taken for a finished one.
        if (!c.adjustment) {
            ASSERT_NE(LlmI_Perf_Tables, nullptr);
            EXPECT_EQ(LlmI_Perf_Tables[c.lan_type].built, 0);
            EXPECT_EQ(LlmI_Perf_Tables[c.lan_type].entry_count, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Performance tables

TEST_F(LlmSupport, BlocksOutOfOrderAreSortedAndBuiltOnce) {
    expect_finished(run_in_sim([] {
        double step = 0.0;
        int count = 0;
        LlmT_Perf_Row *rows = nullptr;
        // A successful build returns the LAN type it was given. The filled rows belong to the
        // caller and are freed at once, while the table they came from stays with the package and
        // is examined below.
        EXPECT_EQ(llm_lan_performance_table_build(LlmC_Eth10T, 10, &step, &count, &rows), LlmC_Eth10T);
        rows_free(rows, count);
        const LlmT_Perf_Table &t = LlmI_Perf_Tables[LlmC_Eth10T];
        EXPECT_EQ(t.built, 1);
        EXPECT_EQ(t.lan_type, LlmC_Eth10T);
        ASSERT_EQ(t.entry_count, 3);
        // The entries must stand in ascending station count, since the lookup finds neighbours by
        // position. A step of 2.5 million on a 10 million bits per second LAN gives each entry 4
        // rows.
        const int counts[] = {5, 10, 20};
        const double first_delays[] = {0.0005, 0.0010, 0.0020};
        const double last_losses[] = {0.004, 0.008, 0.016};
        for (int e = 0; e < 3; e++) {
            EXPECT_EQ(t.entries[e].station_count, counts[e]);
            EXPECT_EQ(t.entries[e].load_step, 2500000.0);
            ASSERT_EQ(t.entries[e].row_count, 4);
            EXPECT_EQ(t.entries[e].rows[0].load, 1.0);
            EXPECT_EQ(t.entries[e].rows[0].contention_delay, first_delays[e]) << "rows travel with their block";
            EXPECT_EQ(t.entries[e].rows[3].pk_loss_ratio, last_losses[e]);
        }
        // The second build asks for 20 stations where the first asked for 10. An unchanged entries
        // pointer shows that a different count refills rows from the stored table without reading
        // the file again.
        const LlmT_Perf_Entry *entries = t.entries;
        llm_lan_performance_table_build(LlmC_Eth10T, 20, &step, &count, &rows);
        rows_free(rows, count);
        EXPECT_EQ(LlmI_Perf_Tables[LlmC_Eth10T].entries, entries) << "the table is read once";
    }));
}

TEST_F(LlmSupport, StationIndexFind) {
    // The entries have null row pointers and a row count of 0, so the lookup has to work from the
    // station counts alone.
    LlmT_Perf_Entry three[3] = {{5, 1.0, nullptr, 0}, {10, 1.0, nullptr, 0}, {20, 1.0, nullptr, 0}};
    LlmT_Perf_Entry one[1] = {{8, 1.0, nullptr, 0}};
    const LlmT_Perf_Table t3 = {3, 1, 0, three}, t1 = {1, 1, 0, one};
    struct Case {
        const LlmT_Perf_Table *table;
        int stations, low, high;
    };
    // An exact match gives the same index twice, and a count between two entries gives both
    // neighbours: 7 lies between 5 and 10, so 0 and 1. Counts above the largest give the last
    // index twice. A count below the first gives 0 and 1, although the fill then uses the first
    // entry unchanged. With one entry both are 0.
    const std::vector<Case> cases = {
        {&t3, 1, 0, 1},  {&t3, 5, 0, 0},  {&t3, 7, 0, 1}, {&t3, 10, 1, 1}, {&t3, 12, 1, 2},
        {&t3, 20, 2, 2}, {&t3, 99, 2, 2}, {&t1, 1, 0, 0}, {&t1, 8, 0, 0},  {&t1, 50, 0, 0},
    };
    for (const auto &c : cases) {
        // The starting -9 is no valid index, so an output that the lookup leaves unwritten shows
        // up as a failure.
        int low = -9, high = -9;
        llm_lan_station_index_find(c.table, c.stations, &low, &high);
        EXPECT_EQ(low, c.low) << c.table->entry_count << " entries, " << c.stations << " stations";
        EXPECT_EQ(high, c.high) << c.table->entry_count << " entries, " << c.stations << " stations";
    }
    // The sign is the reverse of a qsort comparison: 1 means that the first argument goes ahead.
    // Comparing 5 with 10 gives 1, which is what puts the smaller station counts first.
    EXPECT_EQ(llm_perf_station_count_comp_proc(&three[0], &three[1]), 1);
    EXPECT_EQ(llm_perf_station_count_comp_proc(&three[2], &three[1]), -1);
    EXPECT_EQ(llm_perf_station_count_comp_proc(&three[1], &three[1]), 0);
}

// Filled rows for station counts at, beyond, below and between the entries
// of each technology's fixture: row 0 zero with a constant 0.0; rows 1..n
// from the entry (unchanged), or blended between two entries; the delay
// distribution lognormal (delay, variance) for Ethernet, constant for a
// zero delay, none for FDDI and token ring.
TEST_F(LlmSupport, FilledRowsForStationCounts) {
    struct Row {
        double delay, variance, loss;
    };
    // One build and the rows it must fill. The rows start at row 1, because row 0 is the same for
    // each case and is checked apart from them.
    struct Case {
        const char *what;
        int lan_type, stations;
        double step;
        std::vector<Row> rows;  // rows 1..n
        bool exact;             // an entry's rows, unchanged
    };
    const std::vector<Row> eth10_5 = {
        {0.0005, 0.0000005, 0.0005}, {0.0010, 0.000002, 0.001}, {0.0020, 0.000008, 0.002}, {0.0040, 0.000032, 0.004}};
    const std::vector<Row> eth10_10 = {
        {0.0010, 0.000001, 0.001}, {0.0020, 0.000004, 0.002}, {0.0040, 0.000016, 0.004}, {0.0080, 0.000064, 0.008}};
    const std::vector<Row> eth10_20 = {
        {0.0020, 0.000002, 0.002}, {0.0040, 0.000008, 0.004}, {0.0080, 0.000032, 0.008}, {0.0160, 0.000128, 0.016}};
    // The first two loads have no delay at all, which brings Ethernet rows into the branch that
    // expects a constant distribution.
    const std::vector<Row> eth1000 = {
        {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.00001, 0.0000000001, 0.001}, {0.00002, 0.0000000004, 0.002}};
    const std::vector<Row> tr4 = {
        {0.003, 0.000009, 0.0030}, {0.006, 0.000036, 0.0060}, {0.009, 0.000081, 0.0090}, {0.012, 0.000144, 0.0120}};
    // Blending is linear in the station count. For 15 between 10 and 20 the weight is 5 / 10 =
    // 0.5, and the first delay is 0.0010 + 0.5 x (0.0020 - 0.0010) = 0.0015. For 25 between 10 and
    // 30 the weight is 0.75. Where the upper entry has no such row, the lower entry's values are
    // used as they are, so rows 3 and 4 are the same for 20 and 25 stations.
    const std::vector<Case> cases = {
        {"equal to an entry", LlmC_Eth10T, 10, 2500000.0, eth10_10, true},
        {"equal to the first entry", LlmC_Eth10T, 5, 2500000.0, eth10_5, true},
        {"above the largest entry", LlmC_Eth10T, 50, 2500000.0, eth10_20, true},
        {"below the first entry", LlmC_Eth10T, 2, 2500000.0, eth10_5, true},
        {"half-way between 10 and 20",
         LlmC_Eth10T,
         15,
         2500000.0,
         {{0.0015, 0.0000015, 0.0015}, {0.0030, 0.000006, 0.003}, {0.0060, 0.000024, 0.006}, {0.0120, 0.000096, 0.012}},
         false},
        {"between 10 and 30; rows 3 and 4 only in the lower entry",
         LlmC_Eth100T,
         20,
         25000000.0,
         {{0.002, 0.0003, 0.02}, {0.004, 0.0006, 0.04}, {0.003, 0.0003, 0.03}, {0.004, 0.0004, 0.04}},
         false},
        {"three quarters from 10 to 30",
         LlmC_Eth100T,
         25,
         25000000.0,
         {{0.0025, 0.0004, 0.025}, {0.005, 0.0008, 0.05}, {0.003, 0.0003, 0.03}, {0.004, 0.0004, 0.04}},
         false},
        {"zero delays, one entry", LlmC_Eth1000X, 12, 250000000.0, eth1000, true},
        {"one entry serves every count", LlmC_Eth1000X, 3, 250000000.0, eth1000, true},
        {"FDDI between 4 and 8",
         LlmC_Fddi,
         6,
         50000000.0,
         {{0.0003, 0.00000006, 0.00015}, {0.0006, 0.00000024, 0.0003}},
         false},
        {"token ring 4, its one entry", LlmC_Tr4, 16, 1000000.0, tr4, true},
        {"token ring 16, equal to an entry",
         LlmC_Tr16,
         32,
         8000000.0,
         {{0.005, 0.000025, 0.005}, {0.01, 0.0001, 0.01}},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expect_finished(run_in_sim([&] {
            double step = 0.0;
            int count = 0;
            LlmT_Perf_Row *rows = nullptr;
            EXPECT_EQ(llm_lan_performance_table_build(c.lan_type, c.stations, &step, &count, &rows), c.lan_type);
            EXPECT_EQ(step, c.step);
            // The count includes the zero-load row in front, so four rows from an entry come back
            // as five.
            ASSERT_EQ(count, (int)c.rows.size() + 1);
            ASSERT_NE(rows, nullptr);

            EXPECT_EQ(rows[0].contention_delay, 0.0);
            EXPECT_EQ(rows[0].variance, 0.0);
            EXPECT_EQ(rows[0].pk_loss_ratio, 0.0);
            // Row 0 has a distribution for each technology, FDDI and token ring included, even
            // though their other rows have none. Repeated draws show that it is a constant.
            ASSERT_NE(rows[0].delay_dist, nullptr);
            for (int k = 0; k < 5; k++) EXPECT_EQ(prim_dist_outcome(rows[0].delay_dist), 0.0);

            for (int i = 1; i < count; i++) {
                SCOPED_TRACE("row " + std::to_string(i));
                const Row &want = c.rows[i - 1];
                const LlmT_Perf_Row &got = rows[i];
                // Rows taken straight from an entry must match to the last bit. Blended ones pass
                // through arithmetic, so they are compared within a few units in the last place.
                if (c.exact) {
                    EXPECT_EQ(got.contention_delay, want.delay);
                    EXPECT_EQ(got.variance, want.variance);
                    EXPECT_EQ(got.pk_loss_ratio, want.loss);
                } else {
                    EXPECT_DOUBLE_EQ(got.contention_delay, want.delay);
                    EXPECT_DOUBLE_EQ(got.variance, want.variance);
                    EXPECT_DOUBLE_EQ(got.pk_loss_ratio, want.loss);
                }
                // This relies on FDDI and the token-ring types being numbered after the Ethernet
                // ones. The continue is needed because the checks below draw from the
                // distribution.
                if (c.lan_type >= LlmC_Fddi) {
                    EXPECT_EQ(got.delay_dist, nullptr);
                    continue;
                }
                ASSERT_NE(got.delay_dist, nullptr);
                // A lognormal distribution needs a mean above zero, so a row with zero delay is
                // expected to return that delay on each draw.
                if (got.contention_delay <= 0.0) {
                    for (int k = 0; k < 5; k++) EXPECT_EQ(prim_dist_outcome(got.delay_dist), got.contention_delay);
                    continue;
                }
                Distribution *ref = prim_dist_load("lognormal", got.contention_delay, got.variance);
                ASSERT_NE(ref, nullptr);
                // Both distributions are drawn from the same seed, so equal type and parameters
                // give identical sequences. Seeding again before the reference draws is essential,
                // as the first five draws have moved the generator on.
                simk::rng_seed(31);
                std::vector<double> drawn, expected;
                for (int k = 0; k < 5; k++) drawn.push_back(prim_dist_outcome(got.delay_dist));
                simk::rng_seed(31);
                for (int k = 0; k < 5; k++) expected.push_back(prim_dist_outcome(ref));
                prim_dist_unload(ref);
                EXPECT_EQ(drawn, expected);
            }
            rows_free(rows, count);
        }));
    }
}

TEST_F(LlmSupport, AdjustmentTablesKeepTheFirst56RowsInFileOrder) {
    expect_finished(run_in_sim([] {
        // The builds run over the three types that have an adjustment table. As an example, row 7
        // of type 1 must hold key 207, then 0.07 + 2 = 2.07, then 3.5.
        for (int type = 0; type < LlmC_Adj_Lan_Type_Count; type++) {
            SCOPED_TRACE(type);
            LlmT_Perf_Adj_Entry *t = llm_lan_performance_adjustment_table_build(type);
            ASSERT_NE(t, nullptr);
            // Row k of file type holds 100 (type + 1) + k, k / 100 + type + 1, k / 2.
            for (int k = 1; k <= LlmC_Perf_Adj_Row_Count; k++) {
                EXPECT_EQ(t[k - 1].key, 100 * (type + 1) + k);
                EXPECT_DOUBLE_EQ(t[k - 1].value1, k * 0.01 + type + 1);
                EXPECT_DOUBLE_EQ(t[k - 1].value2, k * 0.5);
            }
            // Unlike the performance table, which the package keeps, each adjustment build hands
            // the caller an array to free.
            prim_prg_mem_free(t);
        }
    }));
}

// ---------------------------------------------------------------------------
// Prints

const char *const kLanTableHead = "\n         LAN Information\t\t\t\n         ===============\t\t\t\n\n";
// The heads are compared byte for byte with the printed text, so their trailing blanks and uneven
// indents are part of the expected output.
const char *const kDeviceHead =
    "\n\n    Device ID   Device Type   Instrm  Outstrm  Mac Addr   \n"
    "     ---------   ------------   -------  -------  --------    \n\n";
const char *const kConnHead =
    "\n\n    Device ID   Remote Port   Local Port     \n"
    "     ---------   ------------   -------   \n\n";

TEST_F(LlmSupport, LanTableAndConnectionTablePrints) {
    // The ids are known only once the run has built the nodes, so the body stores them out here
    // for the expected text that is put together afterwards.
    Objid lan_1 = 0, lan_2 = 0;
    RunOut r = run_in_sim([&] {
        lan_1 = node("lan_1");
        lan_2 = node("lan_2");
        LlmT_Lan_Handle *a = llm_lan_handle_get(lan_1);
        llm_lan_handle_get(lan_2);
        // Two workstations from first index 2 make four slots: 0 and 1 for the caller, 2 and 3 for
        // the workstations. The second LAN is left without an update, so its type prints as -1 and
        // it lists no devices.
        llm_lan_handle_update(a, 2, 2, LlmC_Tr4, 0, 3, 5, 11);
        // The record comes from the kernel's allocator because the handle frees it later. Its
        // member flag of 1 prints as an external member, where the workstations made by the update
        // have 0 and print as internal.
        auto *external = static_cast<LlmT_Lan_Device *>(prim_prg_mem_alloc(sizeof(LlmT_Lan_Device)));
        *external = {1, 9, 1, 2, 40};
        a->device_array[0] = external;  // slot 1 stays unfilled

        llm_lan_table_print();
        // The separators show where one print ends and the next begins, so that text moved from
        // one print to another cannot go unnoticed.
        printf("--\n");
        llm_trans_conn_table_print(a);
        printf("--\n");
        int w = 7, v = 12;
        llm_trans_new_session(a, &w, 80, 1025);
        llm_trans_new_session(a, &v, 20021, 3);
        llm_trans_conn_table_print(a);
        fflush(stdout);
    });
    expect_finished(r);
    // Three device lines are expected from four slots, because the null slot 1 is passed over. The
    // first column is the stored device id and not the slot: 9 for the external record, then 0 and
    // 1.
    const std::string lan_table = std::string(kLanTableHead) + " 1.             LAN Node ID: " + std::to_string(lan_1) +
                                  "\n"
                                  "                   LAN Type: 4\n"
                                  "    Device Information: " +
                                  kDeviceHead +
                                  "          9      External Member     1       2   40    \n"
                                  "          0      Internal Member     3       5   11    \n"
                                  "          1      Internal Member     3       5   11    \n"
                                  " 2.             LAN Node ID: " +
                                  std::to_string(lan_2) +
                                  "\n"
                                  "                   LAN Type: -1\n"
                                  "    Device Information: No active devices in this LAN.\n\n";
    const std::string empty_conns = "No active transport connections in this LAN.\n\n";
    // Numbers are right-aligned in fixed-width columns. The values of one to five digits check
    // that the columns stay in line.
    const std::string conns = std::string(kConnHead) +
                              "             7         80     1025 \n"
                              "            12      20021        3 \n";
    EXPECT_EQ(r.out, lan_table + "--\n" + empty_conns + "--\n" + conns);
}

// Under "lan_table": a new handle prints the LAN table, an assignment of a
// given id too (a drawn one does not), a new session the connection table,
// a freed record the major line and the connection table. Without the
// label nothing is printed.
TEST_F(LlmSupport, LanTableTraces) {
    Objid lan_1 = 0;
    auto body = [&] {
        lan_1 = node("lan_1");
        LlmT_Lan_Handle *h = llm_lan_handle_get(lan_1);
        // A second get of the same node creates nothing, so it adds no table to the trace. The
        // expected output has the unconfigured table once.
        llm_lan_handle_get(lan_1);
        llm_lan_handle_update(h, 3, 0, LlmC_Eth10T, 0, 1, 2, 3);
        // The given id 2 replaces the drawn one as the current workstation. The session below
        // passes -1 and so is recorded for 2, which is why the free names workstation 2 and finds
        // its record.
        int drawn = -1, given = 2;
        llm_random_wkstn_id_assign(h, &drawn);
        llm_random_wkstn_id_assign(h, &given);
        int id = -1;
        llm_trans_new_session(h, &id, 80, 1025);
        llm_trans_conn_record_free(h, 2, 80, 1025);
    };
    // The same body runs first without the label, so text printed regardless of tracing would show
    // here.
    RunOut quiet = run_in_sim(body);
    expect_finished(quiet);
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(quiet.odb.empty());

    RunOut traced = run_in_sim(body, kGoodDir, {"lan_table"});
    expect_finished(traced);
    const std::string id = std::to_string(lan_1);
    const std::string created = std::string(kLanTableHead) + " 1.             LAN Node ID: " + id +
                                "\n                   LAN Type: -1\n    Device Information: "
                                "No active devices in this LAN.\n\n";
    const std::string configured = std::string(kLanTableHead) + " 1.             LAN Node ID: " + id +
                                   "\n                   LAN Type: 0\n    Device Information: " + kDeviceHead +
                                   "          0      Internal Member     1       2    3    \n"
                                   "          1      Internal Member     1       2    3    \n"
                                   "          2      Internal Member     1       2    3    \n";
    // The pieces stand in call order: the table at creation, the table after the given assignment,
    // the connection table with the new record, and the empty message once that record is freed.
    EXPECT_EQ(traced.out, created + configured + kConnHead + "             2         80     1025 \n" +
                              "No active transport connections in this LAN.\n\n");
    bool major = false;
    // The completion message goes to the debugger lines and not to standard output. It is searched
    // for as a part of a line, so other text around it or other lines do not matter.
    for (const auto &line : traced.odb)
        if (line.find("Application session on wkstn 2 within LAN node (lan_1) has completed") != std::string::npos)
            major = true;
    EXPECT_TRUE(major) << kt::joined(traced.odb);
}

// Under "lan_perf_table" a build prints the technology's table, then the
// rows filled for the station count.
TEST_F(LlmSupport, PerformanceTablePrints) {
    auto body = [] {
        double step;
        int count;
        LlmT_Perf_Row *rows;
        // Station count 8 equals an entry, so the rows printed at the end repeat the values of the
        // first block. With a step of 8 million on a 16 million bits per second LAN, each block
        // has two loads after the zero row.
        llm_lan_performance_table_build(LlmC_Tr16, 8, &step, &count, &rows);
        rows_free(rows, count);
    };
    RunOut quiet = run_in_sim(body);
    expect_finished(quiet);
    EXPECT_EQ(quiet.out, "");

    RunOut traced = run_in_sim(body, kGoodDir, {"lan_perf_table"});
    expect_finished(traced);
    EXPECT_EQ(traced.out,
              "\n\n\tLAN Performance Table:\n"
              "\t======================\n\n"
              "\n\tFor station count: 8\n"
              "\t-----------------------\n"
              "\t\tLoad          Contention Delay   Variance           Packet Loss Ratio\n\n"
              "\t\t0.00         0.0000000000       0.000000000000000     0.0000000000\n"
              "\t\t8000000.00    0.0012500000      0.000001562500000     0.0012500000\n"
              "\t\t16000000.00    0.0025000000      0.000006250000000     0.0025000000\n"
              "\n\tFor station count: 32\n"
              "\t-----------------------\n"
              "\t\tLoad          Contention Delay   Variance           Packet Loss Ratio\n\n"
              "\t\t0.00         0.0000000000       0.000000000000000     0.0000000000\n"
              "\t\t8000000.00    0.0050000000      0.000025000000000     0.0050000000\n"
              "\t\t16000000.00    0.0100000000      0.000100000000000     0.0100000000\n"
              "\n\n\tPrinting LAN performance table for station count = 8\n"
              "\t=======================================================\n\n"
              "\t\tContention Delay     Variance              Packet Loss Ratio\n"
              "\t\t----------------     --------              -----------------\n"
              "\t\t0.0000000000         0.000000000000000     0.0000000000\n"
              "\t\t0.0012500000         0.000001562500000     0.0012500000\n"
              "\t\t0.0025000000         0.000006250000000     0.0025000000\n");
}

// ---------------------------------------------------------------------------
// Two runs in one process

TEST_F(LlmSupport, TwoRunsGiveTheSameAnswers) {
    // Gathers results of different kinds into one list of numbers, so a single comparison covers
    // handles, drawn ids, table sizes, delays and adjustment values.
    auto answers = [] {
        std::vector<double> out;
        RunOut r = run_in_sim(
            [&] {
                LlmT_Lan_Handle *h = llm_lan_handle_get(node("lan_2"));
                out.push_back(prim_prg_list_size(LlmI_Lan_Handle_Table));
                // Ten workstations give ids 0 to 8. The draws below therefore depend on the seed,
                // and the order of these calls matters because the later delay draws continue from
                // the same generator.
                llm_lan_handle_update(h, 10, 1, LlmC_Eth100T, 4, 0, 1, 2);
                for (int i = 0; i < 20; i++) {
                    int id = -1;
                    llm_random_wkstn_id_assign(h, &id);
                    llm_trans_new_session(h, &id, 80, 1000 + i);
                    out.push_back(id);
                }
                out.push_back(prim_prg_list_size(h->trans_conn_list));
                double step;
                int count;
                LlmT_Perf_Row *rows;
                // Fifteen stations fall between two entries, so the delays drawn from these rows
                // come from blended values. Row 0 contributes its constant 0.0.
                llm_lan_performance_table_build(LlmC_Eth10T, 15, &step, &count, &rows);
                out.push_back(LlmI_Perf_Tables[LlmC_Eth10T].entry_count);
                for (int i = 0; i < count; i++) out.push_back(prim_dist_outcome(rows[i].delay_dist));
                rows_free(rows, count);
                LlmT_Perf_Adj_Entry *adj = llm_lan_performance_adjustment_table_build(LlmC_Eth10T);
                // Index 55 is the last of the 56 rows, here 0.56 + 1 = 1.56, so it shows that the
                // table was read to its end.
                out.push_back(adj[55].value1);
                prim_prg_mem_free(adj);
            },
            kGoodDir, {}, 5);
        expect_finished(r);
        return out;
    };
    // Both calls use seed 5 and must agree exactly. A handle, a connection record or a generator
    // state carried over from the first run would change the second list.
    const std::vector<double> first = answers();
    EXPECT_EQ(first[0], 1.0) << "a run starts with no handle";
    EXPECT_EQ(answers(), first);
}

}  // namespace
