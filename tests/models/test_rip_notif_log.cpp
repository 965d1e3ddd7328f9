// The UDP and RIP log package: the ten handles with their limits as the
// results file holds them, every writer's text against the expectations in
// data/rip_log_expected.txt (extracted from the message texts document by
// data/rip_log_expected_extract.py, not produced by the package) and the
// once-only writers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "results.h"
#include "results_query.h"
#include "rip_notif_log_support.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The file is read on the first call only, since the map is a function-local static; later calls,
// from whichever test, get the same map. It stays constant, so no test can change the expectations
// of another.
const std::map<std::string, std::string> &expected_texts() {
    static const std::map<std::string, std::string> texts =
        mt::log_texts_read(PMSIM_TEST_DATA_DIR "/rip_log_expected.txt");
    return texts;
}

// Builds the text a writer should have produced: the expected text stored under the key, with the
// values put in. They are given as strings already formatted the way the message prints them, so
// rounding is part of what gets compared.
std::string filled(const std::string &key, const std::vector<std::string> &values) {
    return mt::log_text_filled(expected_texts(), key, values);
}

class RipNotifLog : public mt::FreshLibrary {};

// Pins the number of keys, so that an expectation lost or added in the data file shows up here. A
// writer with two texts has two keys, ending in ":first" and ":second", so 19 counts texts and not
// functions.
TEST_F(RipNotifLog, ExpectationsCoverEveryWriter) { EXPECT_EQ(expected_texts().size(), 19u); }

// The ten handles, made by the first call only, in their order with their
// categories, subjects, classes and limits as the results file holds them:
// the defaults without attributes, each attribute for its own category.
// Entries past a limit are counted, not stored.
TEST_F(RipNotifLog, HandlesAndTheirLimitsInTheResultsFile) {
    // The attributes are a JSON fragment for the scenario, empty for the defaults. The four
    // numbers are the entry limits then expected for the configuration, protocol, results and
    // low-level categories.
    struct Case {
        std::string attributes;
        int config, protocol, results, low_level;
    };
    const std::vector<Case> cases = {
        {"", 64, 128, 128, 32},
        {"\"RIP Results Log Message Limit\":10", 64, 128, 10, 32},
        {"\"RIP Configuration Log Message Limit\":3,\"RIP Protocol Log Message Limit\":4,"
         "\"RIP Low-Level Log Message Limit\":5",
         3, 4, 128, 5},
    };
    // The process id in the name keeps test processes running at the same time from writing to
    // each other's results file. All cases use this one path in turn.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("pmsim-rip-log-" + std::to_string(getpid()) + ".sqlite")).string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        kt::std_library_reset();
        // These live outside the hook because it runs inside the simulation; it fills them by
        // reference and they are checked once the run has returned.
        size_t handles_first = 0, handles_second = 0;
        Loghandle before{};
        tm_hooks()["udp"] = [&](TmHookCtx &h) {
            if (h.invocation != 0) return;
            // Taken before the first init call, to show that a handle has id 0 until the package
            // makes it, also in the later cases, where an earlier simulation in this process has
            // already made handles.
            before = udp_port_log_handle;
            rip_notification_log_init();
            handles_first = simk::log_handles().size();
            rip_notification_log_init();
            handles_second = simk::log_handles().size();
            // Twelve entries lie between the two results limits used, 10 and 128, so one case runs
            // over its limit and the others stay below it.
            for (int i = 0; i < 12; ++i) prim_prg_log_entry_write(rip_results_log_handle, "entry %d", i);
        };
        kt::Scenario s;
        s.module("udp");
        s.extra_attributes = c.attributes;
        simk::RunOptions o = kt::options_for(s.text());
        o.results_path = path;
        auto r = simk::run(o);
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(before.log_id, 0);
        EXPECT_EQ(handles_first, 10u);
        EXPECT_EQ(handles_second, handles_first) << "the second call made handles";
        // The query answers its rows as strings, so the category constants and the limits are
        // turned into strings to be comparable.
        const std::string C = std::to_string(PRIMC_LOG_CONFIG), P = std::to_string(PRIMC_LOG_PROTOCOL),
                          R = std::to_string(PRIMC_LOG_RESULTS), L = std::to_string(PRIMC_LOG_LOWLEVEL);
        const std::string cl = std::to_string(c.config), pl = std::to_string(c.protocol),
                          rl = std::to_string(c.results), ll = std::to_string(c.low_level);
        // Rows are compared in order of id, so the order in which the handles are made matters:
        // the routing table handle comes last, after the low-level ones, although its category is
        // configuration. Adding or moving a handle in the package means changing this table and
        // the count of ten above.
        const Rows expected = {
            {C, "RIP", "Attribute Settings", cl},
            {C, "RIP", "Neighbor Modules", cl},
            {C, "UDP", "Neighbor Modules", cl},
            {P, "RIP", "Timeouts", pl},
            {P, "UDP", "Packet Drop", pl},
            {R, "RIP", "Performance", rl},
            {L, "UDP", "LLM Related", ll},
            {L, "UDP", "Create Local Port", ll},
            {L, "RIP", "Create UDP Receive Port", ll},
            {C, "RIP", "Routing Table Configuration", cl},
        };
        EXPECT_EQ(kt::results_query(path, "SELECT category, subject, class, entry_limit FROM log_handle ORDER BY id"),
                  expected);
        // With a limit of 10, the 12 writes give 10 stored and 2 suppressed; with 128 they give 12
        // and 0.
        const int stored = c.results < 12 ? c.results : 12;
        EXPECT_EQ(kt::results_query(path, "SELECT stored, suppressed FROM log_handle WHERE class = 'Performance'"),
                  (Rows{{std::to_string(stored), std::to_string(12 - stored)}}));
        tm_reset();
    }
    std::remove(path.c_str());
}

// Every writer writes one entry on its handle: its text with the values in
// the order of its conversions. The interface-table text takes the RIP
// rows, the IP rows and their difference; a route entry's addresses are
// dotted; an inconsistent line names its entry (an unknown one empty) and
// a line of the wrong length is measured against 4 entries.
TEST_F(RipNotifLog, EveryWriterWritesItsText) {
    // The handle is held by pointer because this table is built before the simulation runs: a copy
    // would keep the value from before the init call. The id is read through the pointer after the
    // write.
    struct Case {
        const char *key;
        const Loghandle *handle;
        std::function<void()> write;
        std::vector<std::string> values;
    };
    // Static, so the lambdas in the table can use it without capturing it.
    static const RipT_Route_Entry_Head entry = {mt::addr(192, 168, 4, 0), mt::addr(255, 255, 255, 0),
                                                mt::addr(10, 0, 0, 254)};
    // Some values show a conversion: 45.26 is expected as "45.3", and the field index of an import
    // line, counted from 0, is expected counted from 1, so index 3 gives "4". Index -1 selects the
    // second text, the one for a line of the wrong length.
    const std::vector<Case> cases = {
        {"rip_create_udp_rcv_port_log_write",
         &rip_create_rcv_port_log_handle,
         [] { rip_create_udp_rcv_port_log_write(520); },
         {"520"}},
        {"udp_port_err_log_write", &udp_port_log_handle, [] { udp_port_err_log_write(5000); }, {"5000"}},
        {"udp_conf_err_log_write", &udp_conf_log_handle, [] { udp_conf_err_log_write(); }, {}},
        {"udp_llm_low_level_log_write", &udp_llm_log_handle, [] { udp_llm_low_level_log_write(); }, {}},
        {"udp_dgram_discard_log_write", &udp_packet_drop_log_handle, [] { udp_dgram_discard_log_write(520); }, {"520"}},
        {"rip_local_port_attr_log_write",
         &rip_attr_setting_log_handle,
         [] { rip_local_port_attr_log_write(521); },
         {"521"}},
        {"rip_sim_eff_attr_log_write",
         &rip_attr_setting_log_handle,
         [] { rip_sim_eff_attr_log_write("Maybe"); },
         {"Maybe"}},
        {"rip_stop_time_attr_log_write",
         &rip_attr_setting_log_handle,
         [] { rip_stop_time_attr_log_write(30.0, 45.26, 90.0); },
         {"30.0", "45.3", "90.0"}},
        {"rip_timeout_attrs_log_write", &rip_attr_setting_log_handle, [] { rip_timeout_attrs_log_write(); }, {}},
        {"rip_ip_conf_err_log_write", &rip_conf_log_handle, [] { rip_ip_conf_err_log_write(); }, {}},
        {"rip_udp_conf_err_log_write", &rip_conf_log_handle, [] { rip_udp_conf_err_log_write(); }, {}},
        {"rip_silent_attr_log_write", &rip_attr_setting_log_handle, [] { rip_silent_attr_log_write(); }, {}},
        {"rip_intf_table_attr_log_write",
         &rip_attr_setting_log_handle,
         [] { rip_intf_table_attr_log_write(5, 2); },
         {"2", "5", "3"}},
        {"rip_timeout_log_write:first",
         &rip_timeout_log_handle,
         [] { rip_timeout_log_write(&entry, RipC_Timeout_Kind_Timeout); },
         {"192.168.4.0", "10.0.0.254"}},
        {"rip_timeout_log_write:second",
         &rip_timeout_log_handle,
         [] { rip_timeout_log_write(&entry, RipC_Timeout_Kind_Garbage_Collection); },
         {"192.168.4.0", "10.0.0.254"}},
        {"rip_sim_eff_log_write", &rip_results_log_handle, [] { rip_sim_eff_log_write(); }, {}},
        {"rip_rte_table_import_line_error_log_write:first",
         &rte_table_inconsistency_log_handle,
         [] { rip_rte_table_import_line_error_log_write(7, 0); },
         {"7", "1", "Router's Name"}},
        {"rip_rte_table_import_line_error_log_write:first",
         &rte_table_inconsistency_log_handle,
         [] { rip_rte_table_import_line_error_log_write(8, 1); },
         {"8", "2", "Destination Network"}},
        {"rip_rte_table_import_line_error_log_write:first",
         &rte_table_inconsistency_log_handle,
         [] { rip_rte_table_import_line_error_log_write(9, 3); },
         {"9", "4", "Next Hop Address"}},
        {"rip_rte_table_import_line_error_log_write:first",
         &rte_table_inconsistency_log_handle,
         [] { rip_rte_table_import_line_error_log_write(10, 2); },
         {"10", "3", ""}},
        {"rip_rte_table_import_line_error_log_write:second",
         &rte_table_inconsistency_log_handle,
         [] { rip_rte_table_import_line_error_log_write(11, -1); },
         {"11", "4"}},
        {"rip_rte_table_import_diff_ntwrk_log_write",
         &rte_table_inconsistency_log_handle,
         [] { rip_rte_table_import_diff_ntwrk_log_write(); },
         {}},
    };
    // Holds the entry count before each case plus one final count, so case i wrote the entries
    // from element i up to element i + 1.
    std::vector<size_t> entries_before;
    std::vector<int> log_ids;
    size_t after_silent_kinds = 0, before_silent_kinds = 0;
    auto r = mt::log_run_in_sim("udp", [&] {
        rip_notification_log_init();
        for (const Case &c : cases) {
            entries_before.push_back(simk::log_entries().size());
            c.write();
            log_ids.push_back(c.handle->log_id);
        }
        entries_before.push_back(simk::log_entries().size());
        before_silent_kinds = simk::log_entries().size();
        // Two kinds that are neither timeout nor garbage collection, then a null entry with a
        // valid kind: none of the three may add an entry.
        rip_timeout_log_write(&entry, 2);
        rip_timeout_log_write(&entry, -1);
        rip_timeout_log_write(nullptr, RipC_Timeout_Kind_Timeout);
        after_silent_kinds = simk::log_entries().size();
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    ASSERT_EQ(entries_before.size(), cases.size() + 1);
    std::map<std::string, int> written;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        written[c.key]++;
        // This has to stop the test, because the next line uses the count as an index and would
        // otherwise read another case's entry or go past the end.
        ASSERT_EQ(entries_before[i + 1], entries_before[i] + 1) << c.key << " wrote no single entry";
        const simk::LogEntry &e = simk::log_entries()[entries_before[i]];
        // Checked separately because the comparison below would also hold if the entry and the
        // handle both had id 0.
        EXPECT_NE(e.log_id, 0) << c.key;
        EXPECT_EQ(e.log_id, log_ids[i]) << c.key << " on the wrong handle";
        EXPECT_EQ(e.text, filled(c.key, c.values)) << c.key;
    }
    // Looking up a key that no case used creates it with 0, which fails here. A text added to the
    // data file therefore needs a case in the table above.
    for (const auto &[key, text] : expected_texts()) EXPECT_GT(written[key], 0) << key << " not exercised";
    EXPECT_EQ(after_silent_kinds, before_silent_kinds) << "an unknown kind or no entry writes nothing";
}

// The three once-only writers write one entry per simulation however often
// they are called (two drops give one entry naming the first port), and
// again in the next simulation; one called before the handles exist writes
// nothing and still writes its entry afterwards. An ordinary writer writes
// every time.
TEST_F(RipNotifLog, OnceOnlyWritersWriteOncePerSimulation) {
    // The second pass runs in the same process, so it fails if the memory of having written
    // survives from one simulation to the next.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        kt::std_library_reset();
        std::vector<size_t> counts;
        auto r = mt::log_run_in_sim("udp", [&] {
            udp_dgram_discard_log_write(9);  // no handle yet
            counts.push_back(simk::log_entries().size());
            rip_notification_log_init();
            udp_dgram_discard_log_write(520);
            udp_dgram_discard_log_write(7000);
            counts.push_back(simk::log_entries().size());
            rip_sim_eff_attr_log_write("x");
            rip_sim_eff_attr_log_write("y");
            counts.push_back(simk::log_entries().size());
            rip_sim_eff_log_write();
            rip_sim_eff_log_write();
            counts.push_back(simk::log_entries().size());
            udp_port_err_log_write(5000);
            udp_port_err_log_write(5000);
            counts.push_back(simk::log_entries().size());
        });
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        // Running totals: 0 before the handles exist, then 1, 2 and 3 as each pair of once-only
        // calls adds a single entry, then 5 because the ordinary writer adds two.
        EXPECT_EQ(counts, (std::vector<size_t>{0, 1, 2, 3, 5}));
        ASSERT_EQ(simk::log_entries().size(), 5u);
        // Port 520 belongs to the first call made with a handle. Neither the early call with port
        // 9 nor the later one with 7000 may appear.
        EXPECT_EQ(simk::log_entries()[0].text, filled("udp_dgram_discard_log_write", {"520"}));
        EXPECT_EQ(simk::log_entries()[1].text, filled("rip_sim_eff_attr_log_write", {"x"}));
    }
}

}  // namespace
