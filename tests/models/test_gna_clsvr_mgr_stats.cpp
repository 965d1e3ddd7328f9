// The server statistics of the client/server manager: the registration of
// one application kind's statistics (nas_serv_stats_register) and the
// writers that request processing calls, each run inside a tm_hook
// module's invocation on a zero-filled manager block of the test's own.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core_internal.h"
#include "gna_clsvr_mgr.h"
#include "gna_support.h"
#include "model_test_support.h"
#include "results.h"

namespace {

// Checks which statistics each application type registers on a manager block, and which of them
// each service type then writes. Both tests build the names they expect with group(), run the
// manager's functions inside a hook module, and read the outcome back from the simulator's
// statistic records. registered() keeps registration order, so the first test also pins the order,
// while written() sorts its lines and so checks only content. Results and inputs cross into the
// hook through function-local statics, because the lambdas capture nothing.
class ClsvrMgrStats : public mt::FreshLibrary {};

// The order matters here: the registration test compares lists unsorted, and the local group has
// received before sent and bytes before packets.
const char *const kLocalTraffic[] = {"Traffic Received (bytes/sec)", "Traffic Received (packets/sec)",
                                     "Traffic Sent (bytes/sec)", "Traffic Sent (packets/sec)"};
const char *const kLoad[] = {"Load (sessions/sec)", "Load (requests/sec)", "Task Processing Time (sec)"};
// The global group runs the other way round, sent before received and packets before bytes, so it
// cannot share the local array.
const char *const kGlobal[] = {"Traffic Sent (packets/sec)", "Traffic Received (packets/sec)",
                               "Traffic Sent (bytes/sec)", "Traffic Received (bytes/sec)"};

// "<kind> <name>" of a group, local (kind 0) then global (kind 1).
std::vector<std::string> group(const std::string &local, const std::string &global, bool sends = true) {
    std::vector<std::string> out;
    // With sends false, names containing "Sent" are dropped here and in the global loop, which
    // leaves 2 + 3 + 2 = 7 names instead of 4 + 3 + 4 = 11.
    for (const char *t : kLocalTraffic)
        if (sends || std::string(t).find("Sent") == std::string::npos) out.push_back("0 " + local + "." + t);
    for (const char *l : kLoad) out.push_back("0 " + local + "." + l);
    for (const char *g : kGlobal)
        if (sends || std::string(g).find("Sent") == std::string::npos) out.push_back("1 " + global + "." + g);
    return out;
}

// Takes the left operand by value, so it can be extended and returned while the caller's vector
// stays unchanged. Chaining two groups keeps their order, as the database case needs for its 22
// names.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The statistics of the run in registration order, "<kind> <name>"; every
// one with index -1.
std::vector<std::string> registered() {
    std::vector<std::string> out;
    for (const simk::StatRecord &s : simk::stats_records()) {
        // A non-fatal check, so one wrong index still leaves the full list of names to compare.
        EXPECT_EQ(s.index, -1) << s.name;
        out.push_back(std::to_string(s.kind) + " " + s.name);
    }
    return out;
}

TEST_F(ClsvrMgrStats, EveryKindRegistersItsGroupsInOrder) {
    struct Case {
        int app_type;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {GnaC_App_Database, group("Server DB Query", "DB Query") + group("Server DB Entry", "DB Entry")},
        {GnaC_App_Email, group("Server Email", "Email")},
        {GnaC_App_Ftp, group("Server Ftp", "Ftp")},
        {GnaC_App_Http, group("Server Http", "HTTP")},
        {GnaC_App_Rlogin, group("Server Remote Login", "Remote Login")},
        {GnaC_App_Print, group("Server Print", "Print", false)},
        {GnaC_App_Custom, group("Server Custom Application", "Custom Application")},
        {GnaC_App_Video, {}},
        {GnaC_App_Voice, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.app_type);
        static std::vector<std::string> seen;
        static int type;
        type = c.app_type;
        mt::run_in_hook_module([] {
            static GnaT_Clsvr_Mgr_Sv sv;
            // The block is static and outlives the case, so it is zeroed again here; otherwise
            // what the previous kind stored would carry over.
            sv = GnaT_Clsvr_Mgr_Sv{};
            nas_serv_stats_register(&sv, type);
            seen = registered();
        });
        EXPECT_EQ(seen, c.names);
    }
}

// One line per statistic written: "<kind> <name> <sum> closed <pulses
// closed> at <time of its last write>" (a traffic sample is its value
// followed at once by a 0.0, which closes the pulse).
std::vector<std::string> written() {
    std::vector<std::string> out;
    for (const simk::StatRecord &s : simk::stats_records()) {
        // The writer test registers seven application types, so statistics that were registered
        // but never written must be left out.
        if (!s.written) continue;
        char line[256];
        // The expected strings rely on %g dropping trailing zeros: 100.0 prints as 100 and 0.25
        // stays 0.25.
        std::snprintf(line, sizeof line, "%d %s %g closed %lld at %g", s.kind, s.name.c_str(), s.sum,
                      (long long)s.pulses_closed, s.last_time);
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each service type writes its own group and nothing else: the traffic
// writers their value then 0.0, local and global; print no sent traffic;
// database sessions in the entry group; 9, 10 and 11 nothing; the
// processing time at the time given.
TEST_F(ClsvrMgrStats, EachServiceTypeWritesItsGroupOnly) {
    // A null local name means that the service type must write nothing. Only the database rows
    // vary the request type: -3 selects the query group and -2 the entry group.
    struct Case {
        int service_type, type_of_request;
        const char *local, *global;
        bool sends;
    };
    const Case cases[] = {
        {GnaC_Service_Custom, 0, "Server Custom Application", "Custom Application", true},
        {GnaC_Service_Database, -3, "Server DB Query", "DB Query", true},
        {GnaC_Service_Database, -2, "Server DB Entry", "DB Entry", true},
        {GnaC_Service_Email_Send, 0, "Server Email", "Email", true},
        {GnaC_Service_Email_Receive, 0, "Server Email", "Email", true},
        {GnaC_Service_Ftp_Get, 0, "Server Ftp", "Ftp", true},
        {GnaC_Service_Ftp_Put, 0, "Server Ftp", "Ftp", true},
        {GnaC_Service_Http, 0, "Server Http", "HTTP", true},
        {GnaC_Service_Print, 0, "Server Print", "Print", false},
        {GnaC_Service_Rlogin, 0, "Server Remote Login", "Remote Login", true},
        {GnaC_Service_Video, 0, nullptr, nullptr, true},
        {GnaC_Service_Voice, 0, nullptr, nullptr, true},
        {GnaC_Service_Ubo, 0, nullptr, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.service_type) + " " + std::to_string(c.type_of_request));
        static std::vector<std::string> seen;
        static Case current;
        current = c;
        mt::run_in_hook_module([] {
            static GnaT_Clsvr_Mgr_Sv sv;
            sv = GnaT_Clsvr_Mgr_Sv{};
            // Every group is registered on the same block, so a write that lands in the wrong
            // group shows up as an extra line.
            for (int t : {GnaC_App_Custom, GnaC_App_Database, GnaC_App_Email, GnaC_App_Ftp, GnaC_App_Http,
                          GnaC_App_Print, GnaC_App_Rlogin})
                nas_serv_stats_register(&sv, t);
            const int st = current.service_type, tor = current.type_of_request;
            // The amounts differ from writer to writer, so a value reaching the wrong statistic is
            // visible; the packet writers take no amount and are expected to add 1.
            nas_bytes_rcvd_stats_update(&sv, st, 100.0, nullptr, tor);
            nas_pkts_rcvd_stats_update(&sv, st, tor);
            nas_bytes_sent_stats_update(&sv, st, 200.0, nullptr, tor);
            nas_pkts_sent_stats_update(&sv, st, tor);
            nas_num_jobs_per_app_write(&sv, st, 1.0, tor);
            nas_num_sessions_per_app_write(&sv, st, 3);
            nas_task_proc_time_per_app_write_t(&sv, st, 0.25, 0.5, tor);
            seen = written();
        });
        std::vector<std::string> expected;
        if (c.local != nullptr) {
            // The prefix is both the start of the line and the selector: '0' picks the local name,
            // '1' the global one.
            for (const char *kind : {"0 ", "1 "}) {
                const std::string g = kind + std::string(kind[0] == '0' ? c.local : c.global) + ".";
                expected = expected + std::vector<std::string>{g + "Traffic Received (bytes/sec) 100 closed 1 at 0",
                                                               g + "Traffic Received (packets/sec) 1 closed 1 at 0"};
                if (c.sends)
                    expected = expected + std::vector<std::string>{g + "Traffic Sent (bytes/sec) 200 closed 1 at 0",
                                                                   g + "Traffic Sent (packets/sec) 1 closed 1 at 0"};
            }
            const std::string l = std::string("0 ") + c.local + ".";
            // The session writer is given no request type, so it cannot tell queries from entries;
            // even the -3 row expects its 3 sessions under the entry group.
            const std::string sessions =
                c.service_type == GnaC_Service_Database ? std::string("0 Server DB Entry.") : l;
            // Load and processing time are written without a trailing 0.0, hence closed 0. The
            // 0.25 is stamped 0.5, the time passed in, not the current time 0.
            expected = expected + std::vector<std::string>{l + "Load (requests/sec) 1 closed 0 at 0",
                                                           sessions + "Load (sessions/sec) 3 closed 0 at 0",
                                                           l + "Task Processing Time (sec) 0.25 closed 0 at 0.5"};
        }
        // The expected lines are built group by group, so they need the same sort as written()
        // before the vectors can match.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
    }
}

}  // namespace
