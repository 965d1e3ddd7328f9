// The database and remote login managers gna_database_mgr and
// gna_rlogin_mgr against the scripted TPAL (app_client_test_support.h),
// each with an application instance of the test's own: the end time
// before the OPEN confirmation, a segment that ends one answer and carries
// a whole second, the last request against the end time, a command larger
// than the segment size, the "Transaction Mix", the traffic scaling
// factor, and a database response without "type_of_request".
#include <string>
#include <vector>

#include "app_client_test_support.h"
#include "gna_app_records.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_dist_support.h"
#include "results.h"
#include "tm_hooks.h"

using namespace kt;

namespace {

class SessionManagers : public mt::FreshLibrary {};

// The records a manager is handed (the test's, for the run).
struct Handed {
    static inline char transport[] = "tcp", profile[] = "P", records[] = "Records", terminal[] = "Terminal",
                       every5[] = "constant (5)", every2[] = "constant (2)";
    static inline double mix = 0.0;                          // "Transaction Mix" of the database
    static inline double scaling = 1.0;                      // the instance's traffic scaling factor
    static inline const char *interarrival_text;             // overrides every5 / every2 when set
    static inline const char *size_text = "constant (100)";  // transaction or command size
    static inline GnaT_Database_Desc database;
    static inline GnaT_Rlogin_Desc rlogin;
    static inline GnaT_App_Desc desc;
    static inline GnaT_Profile_App_Row row;
    static inline GnaT_Global_Info global;
    static inline GnaT_App_Instance app;
    static inline NmuT_Dist_Handle *size, *answer;
    static void fill(Objid tpal, bool is_database, double duration, bool every_2) {
        char *const interarrival =
            interarrival_text != nullptr ? const_cast<char *>(interarrival_text) : every_2 ? every2 : every5;
        size = nmu_dist_load_from_string(size_text);
        answer = nmu_dist_load_from_string("constant (1000)");
        database = GnaT_Database_Desc{mix, interarrival, size, nullptr, {}};
        rlogin = GnaT_Rlogin_Desc{interarrival, size, answer, nullptr, {}};
        desc = is_database ? GnaT_App_Desc{records, GnaC_App_Database, &database}
                           : GnaT_App_Desc{terminal, GnaC_App_Rlogin, &rlogin};
        mt::handed_instance_fill(&desc, tpal, transport, profile, &row, &global, &app);
        app.run_duration = duration;
        app.traffic_scaling_factor = scaling;
    }
};

struct Outcome {
    simk::RunResult result;
    int data_sent = 0, closes = 0;
    std::vector<std::string> sent;  // the time and size of each packet that left
    bool alive = true;
};

// The manager is created at 1 s for duration seconds; the run lasts
// run_for seconds.
Outcome run_manager(bool is_database, double duration, const std::string &script, bool confirm_opens,
                    bool every_2 = false, double run_for = 10.0) {
    const mt::ScriptedClientRun run = mt::run_scripted_client(
        [is_database, duration, every_2](Objid tpal) {
            Handed::fill(tpal, is_database, duration, every_2);
            const Prohandle m = prim_pro_create(is_database ? "gna_database_mgr" : "gna_rlogin_mgr", nullptr);
            prim_pro_invoke(m, &Handed::app);
            return m;
        },
        script, confirm_opens,
        [] {
            nmu_dist_destroy(Handed::size);
            nmu_dist_destroy(Handed::answer);
        },
        run_for);
    Outcome out;
    out.result = run.result;
    for (const std::string &l : tm_journal()) {
        out.closes += l.find(": code 2 ") != std::string::npos;
        if (l.rfind("n.tpal pk at ", 0) == 0 || l.rfind("n.tpal seg at ", 0) == 0) {
            ++out.data_sent;
            const size_t bytes = l.find("bytes ");
            out.sent.push_back(l.substr(l.find(" at ") + 4, l.find(' ', l.find(" at ") + 4) - l.find(" at ") - 4) +
                               " " + l.substr(bytes + 6, l.find(' ', bytes + 6) - bytes - 6));
        }
    }
    out.alive = run.client_alive;
    return out;
}

double count_of(const std::string &name) {
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == name) return (double)s.count;
    return -1.0;
}

int open_failures(const char *application) {
    int n = 0;
    for (const simk::LogEntry &e : simk::log_entries())
        n += e.text.find(std::string("Server connection was not opened\n for application ") + application + "\n") !=
             std::string::npos;
    return n;
}

std::string answer(bool is_database, int bytes, const std::string &more) {
    return ", \"bytes\": " + std::to_string(bytes) + ", \"fields\": [{\"field\": \"service type\", \"value\": " +
           (is_database ? "1}, {\"field\": \"type_of_request\", \"value\": -2}" : "8}") +
           ", {\"field\": \"command\", \"value\": 0}]" + more;
}
const std::string kConfirm = R"(, "bytes": 8, "fields": [{"field": "command", "value": 5}])";
const std::string kCloseInd = R"({"action": "close ind", "after": 1, "on": "close"})";

// The end (3 s) comes before the OPEN confirmation (5 s): the open failure
// is written at once and nothing is sent; the late confirmation is answered
// with a close and the CLOSE indication ends the manager, nothing left.
TEST_F(SessionManagers, TheEndBeforeTheOpenConfirmation) {
    for (const bool db : {true, false}) {
        SCOPED_TRACE(db ? "database" : "remote login");
        tm_reset();
        const Outcome o = run_manager(db, 2.0, R"({"action": "open conf", "session": 1, "time": 5.0},)" + kCloseInd,
                                      false);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        EXPECT_EQ(o.data_sent, 0);
        EXPECT_EQ(o.closes, 1) << "the late confirmation answered with a close";
        EXPECT_EQ(open_failures(db ? "Records" : "Terminal"), 1);
        EXPECT_FALSE(o.alive);
    }
}

// One request at 1 s; its two answers leave in 800-byte segments from one
// source buffer, so the segment at 2 s ends the first and carries the
// whole second: both are counted at once, then the CLOSE at 4 s.
TEST_F(SessionManagers, ASegmentEndingOneAnswerAndCarryingASecondCountsBoth) {
    for (const bool db : {true, false}) {
        SCOPED_TRACE(db ? "database" : "remote login");
        tm_reset();
        const std::string script =
            "{\"action\": \"data\", \"after\": 1, \"on\": \"data\"" +
            answer(db, 1000, ", \"segment bytes\": 800, \"segment hold\": 1") + "}," +
            "{\"action\": \"data\", \"time\": 1.5" + answer(db, 1, ", \"segment bytes\": 800, \"segment gap\": 0.5") +
            "}," + "{\"action\": \"data\", \"after\": 2, \"on\": \"data\"" + kConfirm + "}," + kCloseInd;
        const Outcome o = run_manager(db, 3.0, script, true);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        EXPECT_EQ(o.data_sent, 2) << "the request and the CLOSE";
        EXPECT_EQ(o.closes, 1);
        EXPECT_FALSE(o.alive);
        EXPECT_EQ(count_of(db ? "Client DB Entry.Response Time (sec)" : "Client Remote Login.Response Time (sec)"),
                  2.0);
    }
}

// Requests every 2 s from the OPEN confirmation to the end: the database's
// next transaction at exactly the end is not made (the CLOSE is the
// session's last request); the remote login command due at the end leaves
// before the CLOSE. Created at 1 s for 7 s (the end at 8 s) with the OPEN
// confirmed at 2 s, and for 19 s (the end at 20 s) with the OPEN confirmed
// at 10 s: five transactions at 10 to 18 s and none at 20 s.
TEST_F(SessionManagers, TheLastRequestAgainstTheEndTime) {
    struct Case {
        bool db;
        double duration, confirmed_at;
        std::vector<std::string> sent;  // the CLOSE confirmed after the last
    };
    const Case cases[] = {
        {true, 7.0, 2.0, {"2: 100", "4: 100", "6: 100", "8: 1"}},
        {false, 7.0, 2.0, {"2: 100", "4: 100", "6: 100", "8: 100", "8: 1"}},
        {true, 19.0, 10.0, {"10: 100", "12: 100", "14: 100", "16: 100", "18: 100", "20: 1"}},
        {false, 19.0, 10.0, {"10: 100", "12: 100", "14: 100", "16: 100", "18: 100", "20: 100", "20: 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.db ? "database" : "remote login") + " for " + std::to_string(c.duration));
        tm_reset();
        const std::string script = "{\"action\": \"open conf\", \"session\": 1, \"time\": " +
                                   std::to_string(c.confirmed_at) + "}, {\"action\": \"data\", \"after\": " +
                                   std::to_string(c.sent.size()) + ", \"on\": \"data\"" + kConfirm + "}," +
                                   kCloseInd;
        const Outcome o = run_manager(c.db, c.duration, script, false, true, 30.0);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        EXPECT_EQ(o.sent, c.sent);
        EXPECT_FALSE(o.alive);
    }
}

// The traffic scaling factor 2.0 halves the interarrival times: with
// "exponential (10)" the first 1000 gaps between requests (no answers,
// 6000 s from the OPEN confirmation at 1 s) have a mean of 5 within 10 %
// (the mean's standard deviation is 5 / sqrt(1000) = 0.16).
TEST_F(SessionManagers, TheScalingFactorDividesTheInterarrivalTimes) {
    for (const bool db : {true, false}) {
        SCOPED_TRACE(db ? "database" : "remote login");
        tm_reset();
        Handed::interarrival_text = "exponential (10)";
        Handed::scaling = 2.0;
        const Outcome o = run_manager(db, 6000.0, "", true, false, 6100.0);
        Handed::interarrival_text = nullptr;
        Handed::scaling = 1.0;
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        std::vector<double> at;  // the requests' times, the CLOSE left out
        for (const std::string &s : o.sent)
            if (s.substr(s.find(' ') + 1) != "1") at.push_back(std::stod(s));
        ASSERT_GT(at.size(), 1000u);
        const double mean = (at[1000] - at[0]) / 1000.0;
        EXPECT_NEAR(mean, 5.0, 0.5);
    }
}

// A database response without "type_of_request" cannot be counted in the
// Entry or the Query group: the run ends, naming the manager, and the
// response, the manager's records and the test's own are all freed.
TEST_F(SessionManagers, AResponseWithoutTheRequestTypeEndsTheRun) {
    tm_reset();
    const std::string script = "{\"action\": \"data\", \"after\": 1, \"on\": \"data\", \"bytes\": 512, "
                               "\"fields\": [{\"field\": \"service type\", \"value\": 1}, "
                               "{\"field\": \"command\", \"value\": 0}]}";
    const Outcome o = run_manager(true, 5.0, script, true);
    ASSERT_EQ(o.result.status, 1);
    ASSERT_GE(o.result.fatal_lines.size(), 2u) << joined(o.result.fatal_lines);
    EXPECT_EQ(o.result.fatal_lines[0], "Error in Database application manager process:");
    EXPECT_EQ(o.result.fatal_lines[1], "Database Application unable to get the fields structure from incoming packet");
    for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
}

// A 10000-byte command with 4096-byte segments leaves in three segments
// (one request); its echo arrives in 4096-byte segments and then the
// response whole: each answer counted once, after reassembly.
TEST_F(SessionManagers, ACommandLargerThanTheSegmentSize) {
    tm_reset();
    Handed::size_text = "constant (10000)";
    // The scripted TPAL counts segments: the command's last is the third
    // "data", the CLOSE the fourth.
    const std::string script = "{\"action\": \"data\", \"after\": 3, \"on\": \"data\"" +
                               answer(false, 10000, ", \"segment bytes\": 4096") + "}," +
                               "{\"action\": \"data\", \"after\": 3, \"on\": \"data\"" +
                               answer(false, 1000, "") + "}," + "{\"action\": \"data\", \"after\": 4, \"on\": \"data\"" +
                               kConfirm + "}," + kCloseInd;
    const Outcome o = run_manager(false, 3.0, script, true);
    Handed::size_text = "constant (100)";
    ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
    for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
    const std::vector<std::string> expected{"1: 4096", "1: 4096", "1: 1808", "1: 10000", "4: 1"};
    EXPECT_EQ(o.sent, expected) << "the segments, the request they make, then the CLOSE";
    EXPECT_EQ(o.closes, 1);
    EXPECT_FALSE(o.alive);
    EXPECT_EQ(count_of("Client Remote Login.Response Time (sec)"), 2.0);
    EXPECT_EQ(count_of("Remote Login.Response Time (sec)"), 2.0);
}

// From 1 s, 1000 transactions 0.008 s apart (the end at 8.995 s), no
// answers: the requests' sizes tell Queries (512 bytes) from Entries (the transaction size, 100).
// "Transaction Mix" 0.0 makes only Entries, 1.0 only Queries, 0.3 Queries
// in about 30 % (the binomial's standard deviation over 1000 is 14.5).
TEST_F(SessionManagers, TheTransactionMixSplitsQueriesFromEntries) {
    struct Case {
        double mix;
        int min_queries, max_queries;  // of 1000 transactions
    };
    const Case cases[] = {{0.0, 0, 0}, {1.0, 1000, 1000}, {0.3, 250, 350}};
    for (const Case &c : cases) {
        SCOPED_TRACE("mix " + std::to_string(c.mix));
        tm_reset();
        Handed::mix = c.mix;
        Handed::interarrival_text = "constant (0.008)";
        const Outcome o = run_manager(true, 7.995, "", true);
        Handed::mix = 0.0;
        Handed::interarrival_text = nullptr;
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        int queries = 0, entries = 0;
        for (const std::string &s : o.sent) {
            const std::string bytes = s.substr(s.find(' ') + 1);
            queries += bytes == "512";
            entries += bytes == "100";
        }
        ASSERT_EQ(queries + entries, 1000) << "every request a Query or an Entry";
        EXPECT_GE(queries, c.min_queries);
        EXPECT_LE(queries, c.max_queries);
        // An Entry writes its size on sending; a Query only on its answer.
        EXPECT_EQ(count_of("Client DB Entry.Transaction Size (bytes)"), (double)entries);
        EXPECT_EQ(count_of("Client DB Entry.Traffic Sent (bytes/sec)") > 0, entries > 0);
        EXPECT_EQ(count_of("Client DB Query.Traffic Sent (bytes/sec)") > 0, queries > 0);
        EXPECT_EQ(count_of("Client DB Query.Transaction Size (bytes)"), 0.0);
    }
}

}  // namespace
