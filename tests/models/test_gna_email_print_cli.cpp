// The email and print clients gna_email_cli and gna_print_cli against the
// scripted TPAL (app_client_test_support.h), each with an application
// instance of the test's own. The script records what leaves, with its
// fields, and answers as each case says; and the managers and clients
// without argument memory.
#include <string>
#include <vector>

#include "app_client_test_support.h"
#include "gna_app_records.h"
#include "gna_email.h"
#include "gna_notif_log_support.h"
#include "gna_print.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_dist_support.h"
#include "results.h"
#include "tm_hooks.h"

using namespace kt;

namespace {

// The tests run one client process at a time against a scripted transport. run_client fills the
// Handed records, starts the client with one of them and boils the journal down to an Outcome. The
// script rows say what the client hears and when. After each run the tests compare what left, the
// closes, the statistics and the leak counters. The last two tests need no script: one starts
// processes with no argument, the other works on a packet alone.
class EmailPrintClient : public mt::FreshLibrary {};

// The records a client is handed (the test's, for the run).
struct Handed {
    // The records here are static because the client gets pointers to them and goes on running
    // after the setup callback that filled them has returned.
    static inline char transport[] = "tcp", profile[] = "P", mail[] = "Mail", printing[] = "Printing";
    static inline GnaT_Email_Desc email;
    static inline GnaT_Print_Desc print;
    static inline GnaT_App_Desc desc;
    static inline GnaT_Profile_App_Row row;
    static inline GnaT_Global_Info global;
    static inline GnaT_App_Instance app;
    static inline GnaT_Email_Client_Info email_info;
    static inline GnaT_Print_Client_Info print_info;
    // Loaded by fill and destroyed by the last callback of run_client, so one handle exists per
    // run; a second fill without that callback would lose the first handle.
    static inline NmuT_Dist_Handle *size;
    // Both info records are filled whichever client is asked for; run_client passes on the one
    // that fits. The two fields of app are set after the helper has been given the record, so that
    // they hold the case's values.
    static void fill(Objid tpal, bool is_email, int service_type, int n, const char *mail_size, int index) {
        size = nmu_dist_load_from_string(mail_size);
        email = GnaT_Email_Desc{};
        print = GnaT_Print_Desc{};
        // The type code and the record pointer must belong together, so one condition picks both.
        desc = is_email ? GnaT_App_Desc{mail, GnaC_App_Email, &email} : GnaT_App_Desc{printing, GnaC_App_Print, &print};
        mt::handed_instance_fill(&desc, tpal, transport, profile, &row, &global, &app);
        app.traffic_scaling_factor = 1.0;
        app.statistic_index = index;
        // The info records are initialized by position, so a change in the order of their fields
        // changes what these values mean.
        email_info = GnaT_Email_Client_Info{service_type, nullptr, size, n, &app, 0};
        // The 5000.0 here is the job that APrintJob expects to see leave as 4096 and 904 bytes.
        print_info = GnaT_Print_Client_Info{5000.0, nullptr, &app, 0};
    }
};

// What a case can choose. The defaults are a send of three mails of 1000 bytes with local
// statistics, and a case names just the fields it changes, in the order declared here. For a print
// client the service type and the number of mails have no effect, though mail_size is still loaded
// and must be valid.
struct Client {
    bool email = true;
    int service_type = GnaC_Service_Email_Send;
    int number_of_emails = 3;
    const char *mail_size = "constant (1000)";
    int statistic_index = 0;
};

// What the tests compare after a run. The sent lines carry no times, so a case can state them
// without knowing when the transport took them.
struct Outcome {
    simk::RunResult result;
    std::vector<std::string> sent;  // the "pk" and "seg" lines of what left, from "bytes" on
    int closes = 0;
    bool client_alive = true;
};

// Runs one client from creation to the end of the script. With confirm_opens false, the script
// itself decides what the client hears about its open, which the failure cases need.
Outcome run_client(const Client &c, const std::string &script, bool confirm_opens = true) {
    const mt::ScriptedClientRun run = mt::run_scripted_client(
        [c](Objid tpal) {
            Handed::fill(tpal, c.email, c.service_type, c.number_of_emails, c.mail_size, c.statistic_index);
            // Creation gets no argument; the info record goes in with the first invocation. A null
            // there ends the run, as a later test shows.
            const Prohandle client = prim_pro_create(c.email ? "gna_email_cli" : "gna_print_cli", nullptr);
            prim_pro_invoke(client, c.email ? (void *)&Handed::email_info : (void *)&Handed::print_info);
            return client;
        },
        script, confirm_opens, [] { nmu_dist_destroy(Handed::size); });
    Outcome out;
    out.result = run.result;
    for (const std::string &l : tm_journal()) {
        // The comparison gives 0 or 1, so each journal line with code 2 adds one close.
        out.closes += l.find(": code 2 ") != std::string::npos;
        // Searching backwards from position 0 tests for a prefix, so other journal lines of the
        // same module are passed over.
        if (l.rfind("n.tpal pk at ", 0) == 0 || l.rfind("n.tpal seg at ", 0) == 0) {
            // The prefix "n.tpal " is 7 characters long, so the word after it is "pk" or "seg". A
            // line "n.tpal pk at ... bytes 1000 format gna" becomes "pk bytes 1000 format gna".
            // The line must contain "bytes ", since substr throws on a position that was not
            // found.
            const std::string kind = l.substr(7, l.find(' ', 7) - 7);
            out.sent.push_back(kind + " " + l.substr(l.find("bytes ")));
        }
    }
    out.client_alive = run.client_alive;
    return out;
}

// Gives the first record of that exact name, or null when the run registered none, which callers
// must check before use.
const simk::StatRecord *stat(const std::string &name) {
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == name) return &s;
    return nullptr;
}

// A statistic that was never registered gives -1, so a case expecting 0 still fails if the
// registration is missing.
double count_of(const std::string &name) {
    const simk::StatRecord *s = stat(name);
    return s != nullptr ? (double)s->count : -1.0;
}

int open_failures(const char *application) {
    int n = 0;
    // The newline after the name makes the match exact: "Mail" does not match an entry for a
    // longer name that begins with it.
    for (const simk::LogEntry &e : simk::log_entries())
        n += e.text.find(std::string("Server connection was not opened\n for application ") + application + "\n") !=
             std::string::npos;
    return n;
}

// One script action, tied to an event instead of to a fixed time. The text in more is put just
// before the closing brace, so it must bring its own leading comma.
std::string row(const std::string &action, const std::string &after_on, const std::string &more = "") {
    return "{\"action\": \"" + action + "\", \"after\": 1, \"on\": \"" + after_on + "\"" + more + "}";
}
// An answer with command 0, which the client takes as data. It starts with a comma because it is
// passed as the more of row, and its own more follows the field list.
std::string response(int bytes, const std::string &more = "") {
    return ", \"bytes\": " + std::to_string(bytes) +
           R"(, "fields": [{"field": "service type", "value": 3}, {"field": "command", "value": 0}])" + more;
}
// The close confirmation: command 5 and no service type. It has to differ from response in the
// command, because the client must not count it as an answer.
const std::string kConfirm = R"(, "bytes": 8, "fields": [{"field": "command", "value": 5}])";

// Joins the rows with commas and adds no brackets; no rows give an empty script.
std::string script_of(const std::vector<std::string> &rows) {
    std::string script;
    for (const auto &r : rows) script += (script.empty() ? "" : ",") + r;
    return script;
}

// The packets of each operation as they leave, with their fields, and
// what the client counts of the answers; every client ends and nothing is
// left.
TEST_F(EmailPrintClient, WhatLeavesAndWhatIsCounted) {
    // Sizes of responses show in bits: the earlier mails ask for no response and carry 8, while
    // the closing mail asks for one of 16 bytes, so 16 * 8 = 128.
    const std::string email0 =
        "pk bytes 1000 format gna service type=2 command=0 echo required=0 response count=0 response size=8";
    const std::string email_last =
        "pk bytes 1000 format gna service type=2 command=2 echo required=0 response count=1 response size=128";
    // The list holds one size fewer than the responses asked for: 3 mails give "1000,1000", and
    // the last response has the separate size of 8 bits, 1 byte. With n of 0 or -1 the list is
    // empty and the count is passed on unchanged.
    auto receive = [](int n, const std::string &sizes) {
        return "pk bytes 16 format gna service type=3 command=2 echo required=0 response count=" + std::to_string(n) +
               " response size=8 list of sizes=" + sizes;
    };
    struct Case {
        const char *name;
        Client client;
        std::vector<std::string> rows;
        std::vector<std::string> sent;
        double received, downloads;  // pulses of "Client Email.Traffic Received (packets/sec)", download times
    };
    const std::string close = row("close ind", "close");
    // In the segmented case, 10000 bytes cut at 4096 arrive in several pieces, yet the response
    // counts once. In the last case the confirmation has a fixed time, because two responses
    // finish in the same segment and the script does not tie it to either.
    const Case cases[] = {
        {"a send of 3: two emails asking nothing, the closing one asking 16 bytes",
         {},
         {row("data", "data", response(16)), row("data", "data", kConfirm), close},
         {email0, email0, email_last},
         1,
         0},
        {"a send of 0 sends the closing email alone",
         {.number_of_emails = 0},
         {row("data", "data", response(16)), row("data", "data", kConfirm), close},
         {email_last},
         1,
         0},
        {"a receive of 3: one request, its list of two sizes; three responses timed, the confirm not counted",
         {.service_type = GnaC_Service_Email_Receive},
         {row("data", "data", response(1000)), row("data", "data", response(1000)), row("data", "data", response(1)),
          row("data", "data", kConfirm), close},
         {receive(3, "1000,1000")},
         3,
         3},
        {"a receive of 0: an empty list; the confirm alone",
         {.service_type = GnaC_Service_Email_Receive, .number_of_emails = 0},
         {row("data", "data", kConfirm), close},
         {receive(0, "")},
         0,
         0},
        {"a receive of -1",
         {.service_type = GnaC_Service_Email_Receive, .number_of_emails = -1},
         {row("data", "data", kConfirm), close},
         {receive(-1, "")},
         0,
         0},
        {"a receive of 2 of 10000 bytes: the segmented response counted once",
         {.service_type = GnaC_Service_Email_Receive, .number_of_emails = 2, .mail_size = "constant (10000)"},
         {row("data", "data", response(10000, ", \"segment bytes\": 4096")), row("data", "data", response(1)),
          row("data", "data", kConfirm), close},
         {receive(2, "10000")},
         2,
         2},
        {"a segment that ends one response and carries a whole second: both counted at once",
         {.service_type = GnaC_Service_Email_Receive, .number_of_emails = 2},
         {row("data", "data", response(1000, ", \"segment bytes\": 800, \"segment hold\": 1")),
          row("data", "data", response(1, ", \"segment bytes\": 800, \"segment gap\": 0.5")),
          "{\"action\": \"data\", \"time\": 3.0" + kConfirm + "}", close},
         {receive(2, "1000")},
         2,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // run_client reads the whole journal, so lines left by the previous case would count as
        // sent packets and closes of this one.
        tm_reset();
        const Outcome o = run_client(c.client, script_of(c.rows));
        // A failed ASSERT leaves the whole test, so the cases after a broken run are not tried.
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        EXPECT_EQ(o.sent, c.sent);
        EXPECT_EQ(o.closes, 1) << "one close, on the first CLOSE CONFIRM";
        EXPECT_FALSE(o.client_alive);
        EXPECT_EQ(count_of("Client Email.Traffic Received (packets/sec)"), c.received);
        // Local statistics start with "Client " and the global ones do not; both must take the
        // same number of download times.
        EXPECT_EQ(count_of("Client Email.Download Response Time (sec)"), c.downloads);
        EXPECT_EQ(count_of("Email.Download Response Time (sec)"), c.downloads);
    }
}

// A print of 5000 bytes leaves in two segments of the 4096-byte segment
// size and counts one packet of 5000 bytes; its answers count nowhere; a
// second CLOSE CONFIRM asks no second close.
TEST_F(EmailPrintClient, APrintJob) {
    // The response of 512 bytes matches the request below, which asks for 4096 bits: 512 * 8 =
    // 4096.
    const Outcome o = run_client({.email = false}, script_of({row("data", "data", response(512)),
                                                              row("data", "data", kConfirm),
                                                              row("data", "data", kConfirm), row("close ind", "close")}));
    ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
    for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
    // Checked before the indexing, which would read past the end if a segment were missing.
    ASSERT_EQ(o.sent.size(), 3u);
    EXPECT_EQ(o.sent[0], "seg bytes 4096");
    EXPECT_EQ(o.sent[1], "seg bytes 904");
    EXPECT_EQ(o.sent[2],
              "pk bytes 5000 format gna service type=7 command=2 echo required=0 response count=1 response size=4096");
    EXPECT_EQ(o.closes, 1);
    EXPECT_FALSE(o.client_alive);
    const simk::StatRecord *sent = stat("Client Print.Traffic Sent (bytes/sec)");
    ASSERT_NE(sent, nullptr);
    // The count is what shows that the job is written once: two writes of 4096 and 904 would give
    // the same sum.
    EXPECT_EQ(sent->count, 1u);
    EXPECT_EQ(sent->sum, 5000.0);
    const simk::StatRecord *file = stat("Client Print.File Size (bytes)");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->count, 1u);
    EXPECT_EQ(file->sum, 5000.0);
}

// Opens that fail, for both clients: an ABORT or a CLOSE before the
// confirmation writes one open-failure entry naming the application,
// nothing leaves and the client ends; a packet before it is destroyed.
// A statistic index of 32 registers no local statistic and writes none.
TEST_F(EmailPrintClient, FailedOpensAndIndex32) {
    struct Case {
        const char *name;
        Client client;
        std::vector<std::string> rows;
        const char *application;
    };
    // An open failure at a fixed time, since no confirmation comes that it could follow.
    const std::string fail = "{\"action\": \"open fail\", \"session\": 1, \"time\": 2.0}";
    const Case cases[] = {
        {"email: an ABORT", {}, {fail}, "Mail"},
        {"email: a CLOSE before the confirmation", {}, {row("close ind", "open")}, "Mail"},
        {"email: a stray packet, then the ABORT", {}, {row("data", "open", kConfirm), fail}, "Mail"},
        {"print: an ABORT", {.email = false}, {fail}, "Printing"},
        {"print: a CLOSE before the confirmation", {.email = false}, {row("close ind", "open")}, "Printing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        // Here false keeps the helper from confirming the open, so the failure arrives while the
        // client is still waiting for the answer.
        const Outcome o = run_client(c.client, script_of(c.rows), false);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        // In the stray packet case this also shows that the client destroyed the packet it could
        // not use.
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        EXPECT_TRUE(o.sent.empty());
        EXPECT_EQ(open_failures(c.application), 1);
        EXPECT_FALSE(o.client_alive);
    }
    // Here the open is confirmed as usual, so the clients do their normal work and would write
    // local statistics if they had any.
    for (const bool email : {true, false}) {
        SCOPED_TRACE(email ? "email, index 32" : "print, index 32");
        tm_reset();
        const Outcome o = run_client({.email = email, .statistic_index = 32},
                                     script_of({row("data", "data", kConfirm), row("close ind", "close")}));
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const simk::StatRecord &s : simk::stats_records()) EXPECT_EQ(s.name.rfind("Client ", 0), std::string::npos) << s.name;
        const simk::StatRecord *global = stat(email ? "Email.Traffic Sent (bytes/sec)" : "Print.Traffic Sent (bytes/sec)");
        ASSERT_NE(global, nullptr);
        // The global statistic must still be written, otherwise a client that wrote nothing at all
        // would pass too.
        EXPECT_GT(global->count, 0u);
        EXPECT_EQ(simk::stats_dropped_writes(), 0) << "a write to a statistic never registered";
    }
}

// Invoked without argument memory, each manager and client ends the run
// with its header and the one text.
TEST_F(EmailPrintClient, WithoutArgumentMemoryEachProcessEndsTheRun) {
    const char *const text = "Unable to get the application information from the parent profile manager process";
    const std::pair<const char *, const char *> cases[] = {
        {"gna_email_mgr", "Error in Email application manager process:"},
        {"gna_email_cli", "Error in Email application client process:"},
        {"gna_print_mgr", "Error in Print application manager process:"},
        {"gna_print_cli", "Error in Print application client process:"},
    };
    for (const auto &[model, header] : cases) {
        SCOPED_TRACE(model);
        tm_reset();
        // The hook runs later, inside simk::run, and reads this variable. A static is initialized
        // once, so the assignment below has to set it again for each model.
        static const char *created;
        created = model;
        tm_hooks()["m"] = [](TmHookCtx &c) {
            // The second null is the missing argument memory that the test is about.
            if (c.invocation == 0) prim_pro_invoke(prim_pro_create(created, nullptr), nullptr);
        };
        kt::Scenario sc;
        sc.module("m", "tm_hook");
        const simk::RunResult r = simk::run(mt::with_model_library(sc.text()));
        // Removed before the checks, so that no failure can leave the hook behind.
        tm_hooks().erase("m");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{header, text, "", ""}));
    }
}

// A copy of a receive request (as the server makes its responses) owns
// its own "list of sizes": destroying the original first leaves the
// copy's list whole (the sanitizer build checks the memory).
TEST_F(EmailPrintClient, ACopyOfAReceiveRequestOwnsItsList) {
    mt::run_in_hook_module([] {
        PrgT_List *sizes = prim_prg_list_create();
        // Each element is a heap copy of the double, so the list does not point at the loop
        // variable.
        for (const double size : {1000.0, 250.0})
            prim_prg_list_insert(sizes, prim_prg_mem_copy_create(&size, sizeof size), PRGC_LISTPOS_TAIL);
        Packet *request = prim_pk_create_fmt(GnaC_Pk_Format);
        // From here the list goes with the packet, so the test does not free it.
        ASSERT_TRUE(email_list_field_set(request, sizes));
        Packet *copy = prim_pk_copy(request);
        // Done before the list is read, because a list shared between the two packets would be
        // gone by now.
        prim_pk_destroy(request);
        PrgT_List *list = nullptr;
        // Access leaves the list inside the packet, and it goes when the copy is destroyed below.
        ASSERT_TRUE(prim_pk_nfd_access(copy, GnaC_Fd_List_Of_Sizes, &list));
        ASSERT_EQ(prim_prg_list_size(list), 2);
        EXPECT_EQ(*static_cast<double *>(prim_prg_list_access(list, 0)), 1000.0);
        EXPECT_EQ(*static_cast<double *>(prim_prg_list_access(list, 1)), 250.0);
        prim_pk_destroy(copy);
    });
}

}  // namespace
