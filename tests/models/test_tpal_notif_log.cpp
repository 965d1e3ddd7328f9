// The TPAL log package: the three handles with their limits, every writer's
// texts against the expectations in data/tpal_log_expected.txt (extracted
// from the message texts document by data/tpal_log_expected_extract.py, not
// produced by the package), the text choices, "Unknown" for missing texts
// and the once-only writers.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "nmu_tan.h"
#include "results.h"
#include "tpal_notif_log_support.h"

namespace {

// The file is read on the first call and the map then lives for the whole process, so the tests
// share one copy and the returned reference stays valid across library resets.
const std::map<std::string, std::string> &expected_texts() {
    static const std::map<std::string, std::string> texts =
        mt::log_texts_read(PMSIM_TEST_DATA_DIR "/tpal_log_expected.txt");
    return texts;
}

class TpalNotifLog : public mt::FreshLibrary {};

// The reverse check at the end of EveryWriterWritesItsTexts walks this map, so a file that lost
// entries would quietly shorten that check. The fixed count, 31 for keys A1 to U1, catches this
// and must change together with the data file.
TEST_F(TpalNotifLog, ExpectationsCoverEveryText) { EXPECT_EQ(expected_texts().size(), 31u); }

// Three handles (no low-level one), made by the first call only, with their
// subject, classes, categories and limits: the defaults without attributes,
// the attribute values when set; a second call with other values changes
// nothing, and a second simulation makes fresh handles.
TEST_F(TpalNotifLog, HandlesAndTheirLimits) {
    // The attributes are JSON members without braces, empty for the defaults; the three numbers
    // are the limits expected from them.
    struct Case {
        std::string attributes;
        int conf, prot, results;
    };
    // Each later case sets one of the three limits and expects the other two at their defaults.
    // The third also gives a low-level limit of 3, which must show up in none of them, and the
    // last shows that 0 is kept as a limit and not taken for a missing value.
    const std::vector<Case> cases = {
        {"", 64, 128, 128},
        {"\"TPAL Configuration Log Message Limit\":5", 5, 128, 128},
        {"\"TPAL Protocol Log Message Limit\":7,\"TPAL Low-Level Log Message Limit\":3", 64, 7, 128},
        {"\"TPAL Results Log Message Limit\":0", 64, 128, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        // The init function does its work once, so each case needs a reset first; otherwise the
        // handles and limits of the previous case would stay in force.
        kt::std_library_reset();
        // These copies live outside the lambda because the checks on them are made after the run
        // has ended.
        Loghandle before{}, conf{}, prot{}, results{};
        size_t handles_before = 0, handles_first = 0, handles_second = 0;
        auto r = mt::log_run_in_sim(
            "tpal",
            [&] {
                // This must be read before the init call: a non-zero id here would mean that the
                // handle of the previous case is still set.
                before = tpal_conf_log_handle;
                handles_before = simk::log_handles().size();
                tpal_notification_log_init();
                handles_first = simk::log_handles().size();
                // The copies are taken between the two init calls, so the comparisons below would
                // notice a second call that replaces a handle.
                conf = tpal_conf_log_handle;
                prot = tpal_prot_log_handle;
                results = tpal_results_log_handle;
                tpal_notification_log_init();
                handles_second = simk::log_handles().size();
                EXPECT_EQ(tpal_conf_log_handle.log_id, conf.log_id);
                EXPECT_EQ(tpal_prot_log_handle.log_id, prot.log_id);
                EXPECT_EQ(tpal_results_log_handle.log_id, results.log_id);
            },
            c.attributes);
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(before.log_id, 0) << "a handle survived the reset";
        // The count is relative to what the log already held, so handles made by others before the
        // init call do not disturb it.
        EXPECT_EQ(handles_first, handles_before + 3) << "three handles, no low-level one";
        EXPECT_EQ(handles_second, handles_first) << "the second call made handles";
        struct Want {
            Loghandle h;
            const char *log_class;
            int category, limit;
        };
        for (const Want &w : {Want{conf, "Setup", PRIMC_LOG_CONFIG, c.conf},
                              Want{prot, "Data_Transmission", PRIMC_LOG_PROTOCOL, c.prot},
                              Want{results, "No_Results", PRIMC_LOG_RESULTS, c.results}}) {
            // The record is fetched after the run, and the null check has to be an ASSERT because
            // the lines below dereference it.
            const simk::LogHandleRecord *rec = mt::log_handle_record(w.h);
            ASSERT_NE(rec, nullptr) << w.log_class;
            EXPECT_EQ(rec->subject, "Transport_Interface");
            EXPECT_EQ(rec->log_class, w.log_class);
            EXPECT_EQ(rec->category, w.category) << w.log_class;
            EXPECT_EQ(rec->limit, w.limit) << w.log_class;
        }
    }
}

// One expected entry: its text key, its handle and its values.
struct Entry {
    // The key selects a text of the expectations file; its letter is shared by the texts of one
    // writer, except that the digit also tells apart alternative wordings, such as E1 to E3.
    const char *key;
    // A pointer, not a copy: the table of cases is built before the run, when the handles have not
    // been made yet, and the id is read through it during the run.
    const Loghandle *handle;
    // One string per conversion of the text, in the order of the text. Numbers are given as text
    // too, and a value that the text uses twice is listed twice.
    std::vector<std::string> values;
};

// Every writer writes its entries, in order, on their handles, with the
// values in the order of the texts' conversions: the text choices of the
// Random and host-not-found writers, "Unknown" for missing texts in the five
// writers that check them.
TEST_F(TpalNotifLog, EveryWriterWritesItsTexts) {
    const Loghandle *conf = &tpal_conf_log_handle, *prot = &tpal_prot_log_handle, *res = &tpal_results_log_handle;
    struct Case {
        // Kept as a function so that the call happens inside the simulation, after the handles
        // exist, and not while the table is being built.
        std::function<void()> write;
        std::vector<Entry> entries;
    };
    // The order of the values is that of the text, not of the arguments: the call with "x25",
    // "FTP" expects FTP, x25, x25 in B1. For the random-host writer the address picks the first
    // entry: the three random constants give E1, E2 and E3, each followed by E4, while the plain
    // name "server_3" gives E4 alone. A port of -1 is written as it stands, unlike a null text,
    // which becomes "Unknown".
    const std::vector<Case> cases = {
        {[] { tpal_reg_prot_unsupport_log_write("x25", "FTP"); },
         {{"B1", conf, {"FTP", "x25", "x25"}}, {"B2", res, {"FTP", "x25"}}}},
        {[] { tpal_reg_prot_unsupport_log_write(nullptr, nullptr); },
         {{"B1", conf, {"Unknown", "Unknown", "Unknown"}}, {"B2", res, {"Unknown", "Unknown"}}}},
        {[] { tpal_open_prot_unsupport_log_write("udp", "Unknown app on port# 1500"); },
         {{"C1", conf, {"Unknown app on port# 1500", "udp", "udp"}},
          {"C2", res, {"Unknown app on port# 1500", "Unknown app on port# 1500", "udp"}}}},
        {[] { tpal_open_prot_unsupport_log_write(nullptr, "HTTP"); },
         {{"C1", conf, {"HTTP", "Unknown", "Unknown"}}, {"C2", res, {"HTTP", "HTTP", "Unknown"}}}},
        {[] { tpal_remote_host_set_to_random_log_write("Email"); }, {{"D1", conf, {"Email"}}}},
        {[] { tpal_random_host_not_found_log_write("Random TPAL Host", "FTP", 21, "tcp"); },
         {{"E1", conf, {"FTP", "21", "tcp", "FTP", "tcp"}}, {"E4", res, {"FTP"}}}},
        {[] { tpal_random_host_not_found_log_write("Random, Local TPAL Host", "FTP", 21, "tcp"); },
         {{"E2", conf, {"FTP", "21", "tcp", "FTP", "FTP", "tcp"}}, {"E4", res, {"FTP"}}}},
        {[] { tpal_random_host_not_found_log_write("Random, Remote TPAL Host", nullptr, -1, nullptr); },
         {{"E3", conf, {"Unknown", "-1", "Unknown", "Unknown", "Unknown", "Unknown"}}, {"E4", res, {"Unknown"}}}},
        {[] { tpal_random_host_not_found_log_write("server_3", "FTP", 21, "tcp"); }, {{"E4", res, {"FTP"}}}},
        {[] { tpal_host_not_found_log_write("srv", "Custom", 1500, "udp"); },
         {{"F1", conf, {"srv", "Custom", "1500", "udp", "srv", "Custom", "udp", "srv", "Custom", "udp"}}}},
        {[] { tpal_host_not_found_log_write("srv", "FTP", 21, nullptr); },
         {{"F2", conf, {"srv", "FTP", "21", "Unknown", "srv", "FTP", "Unknown", "srv", "FTP", "Unknown"}}}},
        {[] { tpal_bad_prot_ind_log_write("fr", 17); }, {{"G1", prot, {"17", "fr"}}}},
        {[] { tpal_bad_prot_ind_log_write(nullptr, 4); }, {{"G1", prot, {"4", "Unknown"}}}},
        {[] { tpal_bad_source_ind_log_write(23); }, {{"H1", prot, {"23"}}}},
        {[] { tpal_open_failed_log_write("TCP"); },
         {{"I1", prot, {"TCP", "TCP", "TCP"}}, {"I2", res, {"TCP", "TCP", "TCP"}}}},
        {[] { tpal_no_ip_log_write(); }, {{"J1", conf, {}}}},
        {[] { tpal_multi_ip_log_write(); }, {{"K1", conf, {}}}},
        {[] { tpal_no_ip_addr_log_write(); }, {{"L1", conf, {}}}},
        {[] { tpal_multi_ip_addr_log_write("10.0.0.1"); }, {{"M1", conf, {"10.0.0.1"}}, {"M2", res, {"10.0.0.1"}}}},
        {[] { tpal_no_tpal_addr_log_write("UDP"); }, {{"N1", prot, {"UDP"}}, {"N2", res, {"UDP"}}}},
        {[] { tpal_port_unavail_log_write("UDP"); },
         {{"O1", prot, {"UDP", "UDP", "UDP", "UDP"}}, {"O2", res, {"UDP", "UDP", "UDP", "UDP"}}}},
        {[] { tpal_tcp_no_sess_log_write(42); }, {{"P1", conf, {"42"}}}},
        {[] { tpal_tcp_stat_match_log_write(); }, {{"Q1", conf, {}}}},
        {[] { tpal_tcp_active_passive_log_write(); }, {{"R1", prot, {}}}},
        {[] { tpal_tcp_closed_send_log_write(); }, {{"S1", prot, {}}}},
        {[] { tpal_tcp_unconf_send_log_write(); }, {{"T1", prot, {}}}},
        {[] { tpal_tcp_tpal_unknown_log_write(mt::addr(192, 168, 3, 7)); }, {{"U1", prot, {"192.168.3.7"}}}},
    };
    // Holds the log size before each case and one closing size, so the entries of case i are those
    // from before[i] up to before[i + 1]. The first case writes B1 and B2, so its two sizes differ
    // by 2.
    std::vector<size_t> before;
    std::vector<std::vector<int>> ids;
    auto r = mt::log_run_in_sim("tpal", [&] {
        tpal_notification_log_init();
        for (const Case &c : cases) {
            before.push_back(simk::log_entries().size());
            c.write();
            // The ids are copied during the run, in the order of the expected entries, for
            // comparison with the log afterwards.
            std::vector<int> case_ids;
            for (const Entry &e : c.entries) case_ids.push_back(e.handle->log_id);
            ids.push_back(case_ids);
        }
        // Without this closing size the last case would have no upper bound.
        before.push_back(simk::log_entries().size());
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    // The closing size is added after the loop, so this also proves that every case ran and that
    // ids has one element per case, which the indexing below relies on.
    ASSERT_EQ(before.size(), cases.size() + 1);
    std::map<std::string, int> written;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // The first key labels the case in failure messages, so a case must expect at least one
        // entry.
        SCOPED_TRACE(c.entries.front().key);
        // This must stop the test, since the inner loop reads the log at before[i] + k for each
        // expected entry.
        ASSERT_EQ(before[i + 1] - before[i], c.entries.size()) << "number of entries";
        for (size_t k = 0; k < c.entries.size(); ++k) {
            const Entry &want = c.entries[k];
            const simk::LogEntry &e = simk::log_entries()[before[i] + k];
            written[want.key]++;
            // If the handles had never been made, both ids could be zero and the next comparison
            // would pass for nothing.
            EXPECT_NE(e.log_id, 0) << want.key;
            EXPECT_EQ(e.log_id, ids[i][k]) << want.key << " on the wrong handle";
            EXPECT_EQ(e.text, mt::log_text_filled(expected_texts(), want.key, want.values)) << want.key;
        }
    }
    // The check in the other direction: a text in the file that no case produced fails here.
    // Looking up a missing key creates it with 0, which is what makes the comparison fail.
    for (const auto &[key, text] : expected_texts()) {
        if (key == "A1") continue;  // its own test below
        EXPECT_GT(written[key], 0) << key << " not exercised";
    }
}

// The duplicate-address entry names the caller's node, then the other
// module's node, by their hierarchical names; a module without a node (an
// invalid id) is named "Unknown".
TEST_F(TpalNotifLog, DuplicateAddressNamesBothNodes) {
    std::vector<std::string> texts;
    std::string node_name;
    tm_hooks()["tpal"] = [&](TmHookCtx &c) {
        // Further activations of the hook would add entries, and the test expects exactly two.
        if (c.invocation != 0) return;
        char name[NmuC_Tan_Hname_Size];
        // The parent of the calling module is its node, so this is the name the writer has to find
        // for the caller by itself.
        nmu_tan_hname_get(prim_topo_parent(prim_id_self()), NMU_TEXT_BUF(name));
        node_name = name;
        tpal_notification_log_init();
        tpal_auto_addr_dup_log_write("server", kt::mod("other"));
        tpal_auto_addr_dup_log_write("7", PRIMC_OBJID_INVALID);
        // The texts are copied while the run is still going on; both modules sit in the same node,
        // so the first text is expected to hold its name twice.
        for (const auto &e : simk::log_entries()) texts.push_back(e.text);
    };
    kt::Scenario s;
    s.module("tpal").module("other");
    auto r = kt::run(s);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    ASSERT_EQ(texts.size(), 2u);
    // An empty name would let the comparisons below succeed without showing a name.
    EXPECT_FALSE(node_name.empty());
    EXPECT_EQ(texts[0], mt::log_text_filled(expected_texts(), "A1", {"server", node_name, node_name}));
    EXPECT_EQ(texts[1], mt::log_text_filled(expected_texts(), "A1", {"7", node_name, "Unknown"}));
}

// The three once-only writers write one entry per simulation however often
// they are called, again in the next simulation; the others every time.
TEST_F(TpalNotifLog, OnceOnlyWritersWriteOncePerSimulation) {
    // The second pass shows that the once-only state goes with the library reset and does not last
    // for the whole process.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        kt::std_library_reset();
        std::vector<size_t> counts;
        auto r = mt::log_run_in_sim("tpal", [&] {
            // A call before the handles exist must write nothing and must not use up the one
            // permitted entry; the count of 2 further down depends on that entry still being
            // written.
            tpal_tcp_closed_send_log_write();  // no handle yet
            counts.push_back(simk::log_entries().size());
            tpal_notification_log_init();
            // The order of the writers fixes the expected counts: three once-only writers add one
            // entry each, giving 1, 2 and 3, and the last one writes on both calls, giving 5. The
            // list needs functions of one common type.
            for (auto write : {tpal_tcp_stat_match_log_write, tpal_tcp_closed_send_log_write,
                               tpal_tcp_unconf_send_log_write, tpal_tcp_active_passive_log_write}) {
                write();
                write();
                counts.push_back(simk::log_entries().size());
            }
        });
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(counts, (std::vector<size_t>{0, 1, 2, 3, 5}));
    }
}

}  // namespace
