// The TCP log package: the two handles with their limits, every writer's
// text against the expectations in data/tcp_log_expected.txt (extracted from
// the message texts document by data/tcp_log_expected_extract.py, not
// produced by the package) and the once-only writers.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "results.h"
#include "tcp_notif_log_support.h"

namespace {

// The expectations are read on the first call and kept in a function-local static, so every test
// in the process shares one map. Callers get a const reference and cannot alter it for later
// tests.
const std::map<std::string, std::string> &expected_texts() {
    static const std::map<std::string, std::string> texts =
        mt::log_texts_read(PMSIM_TEST_DATA_DIR "/tcp_log_expected.txt");
    return texts;
}

// The values go in the order in which the text shows them, which can differ from the writer's
// argument order: tcp_invalid_conn_log_write(7, "SEND") is matched with {"SEND", "7"}.
std::string filled(const std::string &key, const std::vector<std::string> &values) {
    return mt::log_text_filled(expected_texts(), key, values);
}

class TcpNotifLog : public mt::FreshLibrary {};

// The exact count matters because the closing loop of EveryWriterWritesItsText walks this map: an
// empty or shortened map would let that loop pass without checking anything. A new writer needs
// its text in the data file, a row in that test and a higher number here.
TEST_F(TcpNotifLog, ExpectationsCoverEveryWriter) { EXPECT_EQ(expected_texts().size(), 19u); }

// Two handles, made by the first call only, with their subject, classes,
// categories and limits: the defaults without attributes, the attribute
// values when they are set, each attribute for its own handle.
TEST_F(TcpNotifLog, HandlesAndTheirLimits) {
    struct Case {
        std::string attributes;
        int config_limit, protocol_limit;
    };
    // Each attribute is set alone once, so a value applied to the wrong handle shows up as a
    // changed default. The last row sets both, and its 0 must arrive as a limit of 0, not fall
    // back to 64.
    const std::vector<Case> cases = {
        {"", 64, 128},
        {"\"TCP Configuration Log Message Limit\":5", 5, 128},
        {"\"TCP Protocol Log Message Limit\":7", 64, 7},
        {"\"TCP Configuration Log Message Limit\":0,\"TCP Protocol Log Message Limit\":300", 0, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        kt::std_library_reset();
        // These live outside the lambda because most checks run after the simulation has ended.
        // The "before" copies must have id 0 on each pass, even though the previous pass made
        // handles.
        Loghandle before_conf{}, before_prot{}, conf{}, prot{};
        size_t handles_first = 0, handles_second = 0;
        auto r = mt::log_run_in_sim(
            "tcp",
            [&] {
                before_conf = tcp_conf_log_handle;
                before_prot = tcp_prot_log_handle;
                tcp_notification_log_init();
                // Only the two totals are compared with each other, so the test does not depend on
                // how many handles exist in the simulation besides these two.
                handles_first = simk::log_handles().size();
                conf = tcp_conf_log_handle;
                prot = tcp_prot_log_handle;
                tcp_notification_log_init();
                handles_second = simk::log_handles().size();
                EXPECT_EQ(tcp_conf_log_handle.log_id, conf.log_id);
                EXPECT_EQ(tcp_prot_log_handle.log_id, prot.log_id);
            },
            c.attributes);
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(before_conf.log_id, 0);
        EXPECT_EQ(before_prot.log_id, 0);
        EXPECT_EQ(handles_second, handles_first) << "the second call made handles";
        const simk::LogHandleRecord *conf_rec = mt::log_handle_record(conf), *prot_rec = mt::log_handle_record(prot);
        ASSERT_NE(conf_rec, nullptr);
        ASSERT_NE(prot_rec, nullptr);
        EXPECT_EQ(conf_rec->subject, "TCP");
        EXPECT_EQ(conf_rec->log_class, "Setup");
        EXPECT_EQ(conf_rec->category, PRIMC_LOG_CONFIG);
        EXPECT_EQ(conf_rec->limit, c.config_limit);
        EXPECT_EQ(prot_rec->subject, "TCP");
        EXPECT_EQ(prot_rec->log_class, "Data_Transmission");
        EXPECT_EQ(prot_rec->category, PRIMC_LOG_PROTOCOL);
        EXPECT_EQ(prot_rec->limit, c.protocol_limit);
    }
}

// Every writer writes one entry on its handle: its text with the values in
// the order of its conversions (the invalid-connection text takes the
// command first, then the id; a missing text shows empty).
TEST_F(TcpNotifLog, EveryWriterWritesItsText) {
    // The handle is held by pointer because its id is assigned only when tcp_notification_log_init
    // runs, after the table has been built.
    struct Case {
        const char *key;
        const Loghandle *handle;
        std::function<void()> write;
        std::vector<std::string> values;
    };
    const Loghandle *conf = &tcp_conf_log_handle, *prot = &tcp_prot_log_handle;
    // The 21 rows cover 19 keys, as the invalid-connection writer has three. A once-only writer
    // may have just one row: a second would add no entry and fail the single-entry check. A null
    // string argument is expected to show as "".
    const std::vector<Case> cases = {
        {"tcp_rcvbuff_truncate_log_write",
         conf,
         [] { tcp_rcvbuff_truncate_log_write(2000000000, 65535); },
         {"2000000000", "65535"}},
        {"tcp_max_ack_zero_log_write", conf, [] { tcp_max_ack_zero_log_write(); }, {}},
        {"tcp_retransmissions_log_write", prot, [] { tcp_retransmissions_log_write(); }, {}},
        {"tcp_ack_unsent_log_write", prot, [] { tcp_ack_unsent_log_write(); }, {}},
        {"tcp_no_stream_log_write", conf, [] { tcp_no_stream_log_write(); }, {}},
        {"tcp_local_port_log_write",
         prot,
         [] { tcp_local_port_log_write(-1, 80, "10.0.0.2"); },
         {"-1", "80", "10.0.0.2"}},
        {"tcp_dup_spec_log_write",
         prot,
         [] { tcp_dup_spec_log_write(1024, 21, "192.168.1.9"); },
         {"1024", "21", "192.168.1.9"}},
        {"tcp_open_existing_log_write", prot, [] { tcp_open_existing_log_write(3); }, {"3"}},
        {"tcp_open_failed_log_write", prot, [] { tcp_open_failed_log_write(); }, {}},
        {"tcp_no_rem_addr_log_write", prot, [] { tcp_no_rem_addr_log_write(); }, {}},
        {"tcp_invalid_conn_log_write", prot, [] { tcp_invalid_conn_log_write(7, "SEND"); }, {"SEND", "7"}},
        {"tcp_invalid_conn_log_write", prot, [] { tcp_invalid_conn_log_write(-1, "CLOSE"); }, {"CLOSE", "-1"}},
        {"tcp_invalid_conn_log_write", prot, [] { tcp_invalid_conn_log_write(9, nullptr); }, {"", "9"}},
        {"tcp_rst_rcvd_log_write", prot, [] { tcp_rst_rcvd_log_write(); }, {}},
        {"tcp_invalid_ack_rcvd_log_write", prot, [] { tcp_invalid_ack_rcvd_log_write(); }, {}},
        {"tcp_unexpected_syn_log_write",
         conf,
         [] { tcp_unexpected_syn_log_write(80, 1030, "10.0.0.1"); },
         {"80", "1030", "10.0.0.1"}},
        {"tcp_unexpected_seg_log_write",
         conf,
         [] { tcp_unexpected_seg_log_write(23, 1031, nullptr); },
         {"23", "1031", ""}},
        {"tcp_unknown_ind_log_write", conf, [] { tcp_unknown_ind_log_write(12); }, {"12"}},
        {"tcp_reno_without_tahoe_log_write", conf, [] { tcp_reno_without_tahoe_log_write(); }, {}},
        {"tcp_sack_without_frfr_log_write", conf, [] { tcp_sack_without_frfr_log_write(); }, {}},
        {"tcp_max_retransmit_limit_reached_log_write",
         prot,
         [] { tcp_max_retransmit_limit_reached_log_write(" 5 attempts"); },
         {" 5 attempts"}},
    };
    std::vector<size_t> entries_before;
    std::vector<int> log_ids;
    auto r = mt::log_run_in_sim("tcp", [&] {
        tcp_notification_log_init();
        for (const Case &c : cases) {
            // The count before a call is also the index of the entry that the call should add,
            // which is how the checks below find it.
            entries_before.push_back(simk::log_entries().size());
            c.write();
            // The id is copied during the run, so the later comparison does not rely on what the
            // global handles hold once the simulation is over.
            log_ids.push_back(c.handle->log_id);
        }
        // This closing count gives the last writer an upper bound too, hence one element more than
        // there are cases.
        entries_before.push_back(simk::log_entries().size());
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    ASSERT_EQ(entries_before.size(), cases.size() + 1);
    std::map<std::string, int> written;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        written[c.key]++;
        // This has to be fatal: if a writer added nothing, the index used on the next line could
        // lie past the end or point at another writer's entry.
        ASSERT_EQ(entries_before[i + 1], entries_before[i] + 1) << c.key << " wrote no single entry";
        const simk::LogEntry &e = simk::log_entries()[entries_before[i]];
        // Without this check, a handle that was never made would pass the next comparison as 0 ==
        // 0.
        EXPECT_NE(e.log_id, 0) << c.key;
        EXPECT_EQ(e.log_id, log_ids[i]) << c.key << " on the wrong handle";
        EXPECT_EQ(e.text, filled(c.key, c.values)) << c.key;
    }
    // Looking up a key that no row used inserts it with 0, so the expectation fails and names the
    // writer left out.
    for (const auto &[key, text] : expected_texts()) EXPECT_GT(written[key], 0) << key << " not exercised";
}

// The seven once-only writers write one entry per simulation however often
// they are called, and again in the next simulation; one called before the
// handles exist writes nothing and still writes its entry afterwards. An
// ordinary writer writes every time.
TEST_F(TcpNotifLog, OnceOnlyWritersWriteOncePerSimulation) {
    // The order is tied to the checks below: the writer at position i produces entry i, so moving
    // a row means changing the indexes 4 and 6.
    const std::vector<std::function<void()>> once = {
        [] { tcp_rcvbuff_truncate_log_write(70000, 65535); },
        [] { tcp_retransmissions_log_write(); },
        [] { tcp_ack_unsent_log_write(); },
        [] { tcp_dup_spec_log_write(1024, 80, "10.0.0.2"); },
        [] { tcp_rst_rcvd_log_write(); },
        [] { tcp_invalid_ack_rcvd_log_write(); },
        [] { tcp_max_retransmit_limit_reached_log_write(" 12.00 seconds"); },
    };
    // The second pass runs in the same process and expects identical counts, so a once-only mark
    // that outlived its simulation would be caught.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        kt::std_library_reset();
        std::vector<size_t> counts;
        auto r = mt::log_run_in_sim("tcp", [&] {
            tcp_rst_rcvd_log_write();  // no handle yet
            counts.push_back(simk::log_entries().size());
            tcp_notification_log_init();
            for (const auto &write : once) {
                // The pair of calls may raise the total by only one.
                write();
                write();
                counts.push_back(simk::log_entries().size());
            }
            tcp_open_failed_log_write();
            tcp_open_failed_log_write();
            counts.push_back(simk::log_entries().size());
        });
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        // The 0 is the call made before the handles exist, 1 to 7 follow the seven pairs, and the
        // ordinary writer's two calls take 7 to 9. Had the early call used up the reset writer's
        // single entry, the fifth pair would leave the total at 4.
        EXPECT_EQ(counts, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 9}));
        ASSERT_EQ(simk::log_entries().size(), 9u);
        // Entry 4 comes from the writer that was also called too early, which shows that its text
        // still arrives in full.
        EXPECT_EQ(simk::log_entries()[4].text, filled("tcp_rst_rcvd_log_write", {}));
        EXPECT_EQ(simk::log_entries()[6].text,
                  filled("tcp_max_retransmit_limit_reached_log_write", {" 12.00 seconds"}));
    }
}

}  // namespace
