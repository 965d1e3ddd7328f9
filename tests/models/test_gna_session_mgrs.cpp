// The database and remote login managers gna_database_mgr and
// gna_rlogin_mgr against the scripted TPAL (app_client_test_support.h),
// each with an application instance of the test's own: the end time
// before the OPEN confirmation, and a segment that ends one answer and
// carries a whole second.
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
    static inline GnaT_Database_Desc database;
    static inline GnaT_Rlogin_Desc rlogin;
    static inline GnaT_App_Desc desc;
    static inline GnaT_Profile_App_Row row;
    static inline GnaT_Global_Info global;
    static inline GnaT_App_Instance app;
    static inline NmuT_Dist_Handle *size, *answer;
    static void fill(Objid tpal, bool is_database, double duration, bool every_2) {
        char *const interarrival = every_2 ? every2 : every5;
        size = nmu_dist_load_from_string("constant (100)");
        answer = nmu_dist_load_from_string("constant (1000)");
        database = GnaT_Database_Desc{0.0, interarrival, size, nullptr, {}};
        rlogin = GnaT_Rlogin_Desc{interarrival, size, answer, nullptr, {}};
        desc = is_database ? GnaT_App_Desc{records, GnaC_App_Database, &database}
                           : GnaT_App_Desc{terminal, GnaC_App_Rlogin, &rlogin};
        row = GnaT_Profile_App_Row{};
        row.application = &desc;
        global = GnaT_Global_Info{4096.0, tpal};
        app = GnaT_App_Instance{};
        app.application_row = &row;
        app.run_duration = duration;
        app.transport_protocol = transport;
        app.profile_name = profile;
        app.global_information = &global;
        app.traffic_scaling_factor = 1.0;
    }
};

struct Outcome {
    simk::RunResult result;
    int data_sent = 0, closes = 0;
    std::vector<std::string> sent;  // the time and size of each packet that left
    bool alive = true;
};

Outcome run_manager(bool is_database, double duration, const std::string &script, bool confirm_opens,
                    bool every_2 = false) {
    const mt::ScriptedClientRun run = mt::run_scripted_client(
        [is_database, duration, every_2](Objid tpal) {
            Handed::fill(tpal, is_database, duration, every_2);
            const Prohandle m = prim_pro_create(is_database ? "gna_database_mgr" : "gna_rlogin_mgr", nullptr);
            prim_pro_invoke(m, &Handed::app);
            return m;
        },
        script, confirm_opens, [] {
            nmu_dist_destroy(Handed::size);
            nmu_dist_destroy(Handed::answer);
        });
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

// Created at 1 s for 7 s (the end at 8 s), the OPEN confirmed at 2 s,
// requests every 2 s: the database's next transaction at exactly the end
// is not made (the CLOSE is the session's last request); the remote login
// command due at the end leaves before the CLOSE.
TEST_F(SessionManagers, TheLastRequestAgainstTheEndTime) {
    for (const bool db : {true, false}) {
        SCOPED_TRACE(db ? "database" : "remote login");
        tm_reset();
        const std::string script = R"({"action": "open conf", "session": 1, "time": 2.0},)"
                                   "{\"action\": \"data\", \"after\": " +
                                   std::string(db ? "4" : "5") + ", \"on\": \"data\"" + kConfirm + "}," + kCloseInd;
        const Outcome o = run_manager(db, 7.0, script, false, true);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        const std::vector<std::string> expected =
            db ? std::vector<std::string>{"2: 100", "4: 100", "6: 100", "8: 1"}
               : std::vector<std::string>{"2: 100", "4: 100", "6: 100", "8: 100", "8: 1"};
        EXPECT_EQ(o.sent, expected);
        EXPECT_FALSE(o.alive);
    }
}

}  // namespace
