// The FTP client gna_ftp_cli against the scripted TPAL (tm_tpal_script as
// the node's "tpal"): a tm_hook module "app" creates one client with an
// application instance of the test's own and, as the client/server
// manager does, invokes it with every later interrupt of the module. The
// script answers the client's OPEN, request and CLOSE as each case says.
#include <string>
#include <vector>

#include "app_client_test_support.h"
#include "gna_app_records.h"
#include "gna_ftp_mgr.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_support.h"

using namespace kt;

namespace {

class FtpClient : public mt::FreshLibrary {};

// The records the client is handed (the test's, for the run).
struct Handed {
    // Static storage, because these records point at one another (info to app, desc to ftp) and
    // the client works with them for the whole run, long after the function that filled them has
    // returned.
    static inline char name[] = "FTP", transport[] = "tcp", profile[] = "P";
    static inline GnaT_Ftp_Desc ftp;
    static inline GnaT_App_Desc desc;
    static inline GnaT_Profile_App_Row row;
    static inline GnaT_Global_Info global;
    static inline GnaT_App_Instance app;
    static inline GnaT_Ftp_Client_Info info;
    // The records are shared by all cases, so each run fills them again. The scaling factor and
    // the statistic index are set after handed_instance_fill, which is given the instance as well
    // and might otherwise replace them.
    static void fill(Objid tpal, int request_type, int statistic_index) {
        ftp = GnaT_Ftp_Desc{};
        desc = GnaT_App_Desc{name, GnaC_App_Ftp, &ftp};
        mt::handed_instance_fill(&desc, tpal, transport, profile, &row, &global, &app);
        app.traffic_scaling_factor = 1.0;
        app.statistic_index = statistic_index;
        info = GnaT_Ftp_Client_Info{request_type, 10000.0, nullptr, &app, 0};
    }
};

struct Outcome {
    simk::RunResult result;
    int closes = 0, opens = 0, requests = 0, opens_to_any = 0;
    bool client_alive = true;
};

// With confirm_opens false the scripted TPAL leaves the OPEN unconfirmed, which gives the rows
// that react to "open" their turn. The counts in the outcome come from the text of the journal,
// not from the client's own state.
Outcome run_client(int request_type, const std::string &script, bool confirm_opens = true, int statistic_index = 0) {
    // Called within the module once the TPAL's object id is known. The client gets its info with
    // this first invocation, and the returned handle is what later interrupts are passed to and
    // what client_alive is judged by.
    const mt::ScriptedClientRun run = mt::run_scripted_client(
        [request_type, statistic_index](Objid tpal) {
            Handed::fill(tpal, request_type, statistic_index);
            const Prohandle client = prim_pro_create("gna_ftp_cli", nullptr);
            prim_pro_invoke(client, &Handed::info);
            return client;
        },
        script, confirm_opens);
    Outcome out;
    out.result = run.result;
    for (const std::string &l : tm_journal()) {
        // Code 1 is the OPEN, code 2 the CLOSE. The blank after the digit belongs to the pattern
        // and keeps a longer code such as 12 from matching. rfind with position 0 tests whether
        // the line starts with the text.
        out.opens += l.find(": code 1 ") != std::string::npos;
        out.opens_to_any += l.find(": code 1 ") != std::string::npos &&
                            l.find(std::string("Remote Address=") + TpalC_Host_Random + " ") != std::string::npos;
        out.closes += l.find(": code 2 ") != std::string::npos;
        out.requests += l.rfind("n.tpal pk at ", 0) == 0;
    }
    out.client_alive = run.client_alive;
    return out;
}

// Answers null for a name that was not registered, so callers assert on it before reading. With
// several records of one name the first is returned.
const simk::StatRecord *stat(const std::string &name) {
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == name) return &s;
    return nullptr;
}

// Reads the log of the latest run, so it has to be called before the next run starts. The line
// breaks are part of the text searched for.
int open_failures() {
    int n = 0;
    for (const simk::LogEntry &e : simk::log_entries())
        n += e.text.find("Server connection was not opened\n for application FTP\n") != std::string::npos;
    return n;
}

// One script row as a JSON object; row("close ind", "close") gives {"action": "close ind",
// "after": 1, "on": "close"}. Whatever is passed as more has to begin with its own comma.
std::string row(const std::string &action, const std::string &after_on, const std::string &more = "") {
    return "{\"action\": \"" + action + "\", \"after\": 1, \"on\": \"" + after_on + "\"" + more + "}";
}
// 10000 bytes in segments of 4096 make three: 4096, 4096 and 1808. The fields are service type 4,
// a get, and command 2, CLOSE.
const std::string kResponse =
    R"(, "bytes": 10000, "segment bytes": 4096, "fields": [{"field": "service type", "value": 4}, {"field": "command", "value": 2}])";
const std::string kConfirm = R"(, "bytes": 8, "fields": [{"field": "command", "value": 5}])";

// What the client does with each turn of its session; every client ends,
// and nothing is left.
TEST_F(FtpClient, EachTurnOfTheSession) {
    struct Case {
        const char *name;
        int request_type;
        bool confirm_opens;
        std::vector<std::string> rows;
        int requests, closes, failures;
        double downloads;  // samples of "Client Ftp.Download File Size (bytes)"
    };
    const Case cases[] = {
        {"a get, its segmented response, two CLOSE CONFIRMs: one close",
         GnaC_Service_Ftp_Get,
         true,
         {row("data", "data", kResponse), row("data", "data", kConfirm), row("data", "data", kConfirm),
          row("close ind", "close")},
         1,
         1,
         0,
         1},
        {"a CLOSE before the confirmation is a failed open",
         GnaC_Service_Ftp_Get,
         false,
         {row("close ind", "open")},
         0,
         0,
         1,
         0},
        {"a stray packet before the confirmation goes, then the ABORT",
         GnaC_Service_Ftp_Put,
         false,
         {row("data", "open", kConfirm), "{\"action\": \"open fail\", \"session\": 1, \"time\": 2.0}"},
         0,
         0,
         1,
         0},
        {"an ABORT while the response is awaited: no close asked",
         GnaC_Service_Ftp_Get,
         true,
         {row("abort ind", "data")},
         1,
         0,
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is set up once for a test, not for each case, so the journal has to be
        // emptied here or the counts of successive cases would add up.
        tm_reset();
        std::string script;
        // A comma goes before every row but the first, since the rows become the elements of a
        // JSON array.
        for (const auto &r : c.rows) script += (script.empty() ? "" : ",") + r;
        const Outcome o = run_client(c.request_type, script, c.confirm_opens);
        // Ends the test at a failed run, because the counts below would then say nothing about the
        // client.
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        EXPECT_EQ(o.opens, 1);
        EXPECT_EQ(o.opens_to_any, 1) << "no server named: any server of the service";
        EXPECT_EQ(o.requests, c.requests);
        EXPECT_EQ(o.closes, c.closes);
        EXPECT_EQ(open_failures(), c.failures);
        EXPECT_FALSE(o.client_alive);
        // Expected to exist in the cases without a download too, the put included: the client
        // registers it, and just the number of samples differs.
        const simk::StatRecord *size = stat("Client Ftp.Download File Size (bytes)");
        ASSERT_NE(size, nullptr);
        EXPECT_EQ((double)size->count, c.downloads);
        if (c.downloads > 0) {
            EXPECT_EQ(size->sum, 10000.0 * c.downloads);
        }
    }
}

// From statistic index 32 on a client registers no local statistic and
// writes none (the put's upload file size included); the global ones are
// still written.
TEST_F(FtpClient, Index32WritesNoLocalStatistic) {
    for (const int request_type : {GnaC_Service_Ftp_Get, GnaC_Service_Ftp_Put}) {
        SCOPED_TRACE(request_type == GnaC_Service_Ftp_Get ? "get" : "put");
        tm_reset();
        // No response is scripted, so the get ends on the CLOSE CONFIRM as well and one script
        // serves both kinds of request.
        const Outcome o = run_client(request_type, row("data", "data", kConfirm) + "," + row("close ind", "close"),
                                     true, 32);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const simk::StatRecord &s : simk::stats_records())
            EXPECT_EQ(s.name.rfind("Client ", 0), std::string::npos) << s.name;
        // Guards against an empty success: without a written global statistic, the loop above
        // would also pass in a run that recorded nothing.
        const simk::StatRecord *global = stat("Ftp.Traffic Sent (bytes/sec)");
        ASSERT_NE(global, nullptr);
        EXPECT_GT(global->count, 0u);
        // The client itself has to leave the local writes out; writes attempted and then dropped
        // by the kernel would be counted here.
        EXPECT_EQ(simk::stats_dropped_writes(), 0);
    }
}

}  // namespace
