// The shipped scenario scenarios/app_office.json: a client ("app_host")
// whose profile "Office" runs "Mail" from 15 s (a send and a receive of 3
// emails of 1000 bytes every 20 s) and "Printing" from 17 s (a 5000-byte
// file every 30 s), each for 40 s, against "server" through one router,
// over TCP on duplex links of 1 Mbit/s and 1 ms; the server serves each
// request as one CPU job at 1e6 bytes/s. Run with the model library alone
// under the strict mode, every value kept, the results file against the
// values computed by hand (docs/app-node-models.md); and the scenario
// varied: group sizes, sizes above the segment size, the managers'
// schedules and server draws, a server that offers nothing, statistic
// index 32, a run that ends with managers and clients alive.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "app_results_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"

namespace {

// Runs the office scenario from its JSON text, as shipped or edited by search and replace, and
// checks what comes out. A test takes the text from shipped(), edits it, passes it to run_office()
// and then reads two sources. The trace lines give the times of operations and the number of
// closed connections; the results file gives packets, bytes, server work and logged failures
// through SQL queries. The status of a run is asserted before anything else is read, because the
// other checks mean nothing after a failed run.
class AppOfficeScenario : public mt::FreshLibrary {};

// PMSIM_SOURCE_DIR must be a string literal, since it is joined to the path at compile time.
// run_office() passes this path along even when the text it runs has been edited.
const char *const kPath = PMSIM_SOURCE_DIR "/scenarios/app_office.json";

using mt::lines_with;
using mt::pulses;
using mt::replaced;
using mt::values_of;

// Both labels are needed: the tests search one trace for the lines of the email processes and of
// the print processes. An empty results name means a run without a results file, so only its trace
// and status can be checked.
mt::TracedRun run_office(const std::string &text, const std::string &results) {
    return mt::run_traced(text, kPath, results, {"gna_email", "gna_print"});
}

// Reads the file again on each call, so the edits of one case never carry over into the next.
std::string shipped() { return mt::file_text(kPath); }

// The start value 0.0 makes the addition run in double; a plain 0 would truncate to int at each
// step. An empty vector sums to 0. The callers compare sums exactly, which holds because packet
// sizes are whole bytes.
double sum(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// The times (the "<time> " prefix) of the trace lines that contain part.
std::vector<std::string> times_of(const mt::TracedRun &f, const std::string &part) {
    std::vector<std::string> out;
    // The times stay strings and are compared as printed, so "15" and "15.0" would differ. A line
    // without a space would be kept whole, because substr with npos runs to the end.
    for (const std::string &l : lines_with(f, part)) out.push_back(l.substr(0, l.find(' ')));
    return out;
}

// The argument starts with the table name and goes straight after FROM, for example "log WHERE
// subject = 'Application'". Anything but a single result row gives -1, which no expected count can
// equal, so a failed query shows up as a failed check.
int count_of(const std::string &results, const std::string &where) {
    const auto n = kt::results_query(results, "SELECT count(*) FROM " + where);
    return n.size() == 1 ? std::stoi(n[0][0]) : -1;
}

// Counts one log row per failed open, so six failed opens must have left six rows. The application
// name is matched as a prefix because of the closing "%": "Mail" would also count an application
// called "Mail2".
int open_failures(const std::string &results, const char *application) {
    return count_of(results, std::string("log WHERE subject = 'Application' AND text LIKE "
                                         "'%Server connection was not opened%for application ") +
                                 application + "%'");
}

// These names must match the statistic names in the results file letter for letter. kSent is also
// pasted between single quotes into a query, so it must not contain a quote itself.
const char *const kSent = "Client Email.Traffic Sent (bytes/sec)";
const char *const kSentPk = "Client Email.Traffic Sent (packets/sec)";
const char *const kReceived = "Client Email.Traffic Received (bytes/sec)";
const char *const kDownload = "Client Email.Download Response Time (sec)";
const char *const kServerWork = "Server Email.Task Processing Time (sec)";

TEST_F(AppOfficeScenario, ResultsAreAsComputedByHand) {
    const std::string results = testing::TempDir() + "app_office.results.sqlite";
    const mt::TracedRun f = run_office(shipped(), results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);

    // The offset of 5 s puts the first operations at 15 s, so the profile itself starts at 10 s.
    // With 20 s between operations and a duration of 40 s the last pair falls on 55 s, exactly the
    // end time.
    EXPECT_EQ(times_of(f, "Spawn a Email process for sending emails"), (std::vector<std::string>{"15", "35", "55"}));
    EXPECT_EQ(times_of(f, "Spawn a Email process for receiving emails"), (std::vector<std::string>{"15", "35", "55"}));
    // The search matches "55 " anywhere in a line and also finds what the clients trace at that
    // time. The loop below therefore keeps just the spawn and end lines, and the comparison then
    // checks their order as well as their presence.
    const auto at_end = lines_with(f, "55 ");
    const auto manager_lines = std::vector<std::string>(
        {"55 Spawn a Email process for sending emails", "55 Spawn a Email process for receiving emails",
         "55 End of Email Manager at 55.000000\n"});
    std::vector<std::string> managers;
    for (const std::string &l : at_end)
        if (l.find("Spawn") != std::string::npos || l.find("End of") != std::string::npos) managers.push_back(l);
    EXPECT_EQ(managers, manager_lines) << "the operations at the end time come before the end";
    // Jobs run at 17 and 47 s, but the line is traced only when a following job is scheduled. At
    // 17 s the next job, at 47 s, is within the end time of 57 s; at 47 s the next would be at 77
    // s, so nothing is traced. In general n jobs leave n - 1 lines.
    EXPECT_EQ(times_of(f, "Spawn a Print process"), std::vector<std::string>{"17"}) << "traced for a scheduled job";
    EXPECT_EQ(lines_with(f, "Connection Closed").size(), 8u) << "6 email and 2 print clients end on their 66";
    EXPECT_EQ(lines_with(f, "Connection Aborted").size(), 0u);
    EXPECT_EQ(count_of(results, "log WHERE subject = 'Application'"), 0);

    const auto annotation =
        kt::results_query(results, std::string("SELECT annotation FROM statistic WHERE name = '") + kSent + "'");
    // An assertion rather than an expectation, because the next line indexes the first row and an
    // empty result would be read out of bounds.
    ASSERT_EQ(annotation.size(), 1u);
    EXPECT_EQ(annotation[0][0], "Office / Mail");
    // Three sends of 3 emails make 9 packets and 9000 bytes; three receive requests of 16 bytes
    // add 3 packets and 48 bytes. That gives 12 packets and 9048 bytes.
    const auto sent = pulses(values_of(results, "client.app", kSent, 0));
    EXPECT_EQ(sent.size(), 12u);
    EXPECT_EQ(sum(sent), 9048.0);
    EXPECT_EQ(pulses(values_of(results, "client.app", kSentPk, 0)).size(), 12u);
    // Each send is answered by one packet of 16 bytes and each receive by packets of 1000, 1000
    // and 1 bytes: 3 + 9 = 12 packets and 3 x 16 + 3 x 2001 = 6051 bytes.
    const auto received = pulses(values_of(results, "client.app", kReceived, 0));
    EXPECT_EQ(received.size(), 12u);
    EXPECT_EQ(sum(received), 6051.0) << "no CLOSE CONFIRM counted";
    const auto download = values_of(results, "client.app", kDownload, 0);
    EXPECT_EQ(download.size(), 9u) << "receives only";
    for (double v : download) EXPECT_GT(v, 0.0);
    // One client is the only source of these samples, so the global statistic must hold the same
    // values in the same order as the local one.
    EXPECT_EQ(values_of(results, "", "Email.Download Response Time (sec)"), download);

    const auto server_received = pulses(values_of(results, "server.app", "Server Email.Traffic Received (bytes/sec)"));
    EXPECT_EQ(server_received.size(), 12u);
    EXPECT_EQ(sum(server_received), 9048.0);
    const auto server_sent = pulses(values_of(results, "server.app", "Server Email.Traffic Sent (bytes/sec)"));
    EXPECT_EQ(server_sent.size(), 12u);
    EXPECT_EQ(sum(server_sent), 6051.0);
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Email.Traffic Sent (packets/sec)")).size(), 12u);
    // Sorted because the zero samples of the sends and the longer jobs are interleaved in time.
    // After sorting, the first 6 are the two leading emails of each send; the last 6 are the three
    // closing emails and the three receives.
    auto work = values_of(results, "server.app", kServerWork);
    ASSERT_EQ(work.size(), 12u);
    std::sort(work.begin(), work.end());
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(work[k], 0.0) << "the emails that ask no response";
    for (size_t k = 6; k < 12; ++k) {
        // A closing email costs 1000 bytes at 1e6 bytes/s, 0.001 s, and a receive 2001 bytes,
        // 0.002001 s. The upper bound of 0.003001 s is the sum of the two, which leaves room for a
        // send and a receive that start together and compete for the CPU.
        EXPECT_GE(work[k], 0.001 - 1e-12);
        EXPECT_LE(work[k], 0.003001 + 1e-12);
    }
    // The three largest samples must reach the cost of a whole receive, 2001 bytes. The smaller
    // bound above would also accept receives that were charged for a single email.
    for (size_t k = 9; k < 12; ++k) EXPECT_GE(work[k], 0.002001 - 1e-12) << "the receives";

    EXPECT_EQ(values_of(results, "client.app", "Client Print.File Size (bytes)", 0), (std::vector<double>{5000, 5000}));
    // The same two jobs seen from three sides: the client, the global statistic and the server.
    // The index -1 goes with the global and server statistics, which are not kept per client
    // index.
    for (const auto &[owner, name, index] :
         {std::tuple<const char *, const char *, int>{"client.app", "Client Print.Traffic Sent (bytes/sec)", 0},
          {"", "Print.Traffic Sent (bytes/sec)", -1},
          {"server.app", "Server Print.Traffic Received (bytes/sec)", -1}})
        EXPECT_EQ(pulses(values_of(results, owner, name, index)), (std::vector<double>{5000, 5000})) << name;
    EXPECT_EQ(pulses(values_of(results, "client.app", "Client Print.Traffic Sent (packets/sec)", 0)),
              (std::vector<double>{1, 1}))
        << "one per application packet, each in two segments";
    // Checks that the statistic is not registered at all, which is stricter than finding it
    // without samples.
    EXPECT_EQ(count_of(results, "statistic WHERE name LIKE 'Client Print.Traffic Received%'"), 0);
    const auto print_work = values_of(results, "server.app", "Server Print.Task Processing Time (sec)");
    ASSERT_EQ(print_work.size(), 2u);
    // 5000 bytes at 1e6 bytes/s take 0.005 s. Unlike the email jobs, the print jobs at 17 and 47 s
    // meet no other operation, so a single value is expected.
    for (double v : print_work) EXPECT_NEAR(v, 0.005, 1e-9);

    for (const char *host : {"client.tcp", "server.tcp"}) {
        const auto aborts = kt::results_query(results, std::string("SELECT count, sum FROM statistic WHERE owner = '") +
                                                           host + "' AND name = 'TCP.Connection Aborts'");
        ASSERT_EQ(aborts.size(), 1u) << host;
        // The count is tested first, so the sum is converted to a number only for a statistic that
        // has samples.
        EXPECT_TRUE(aborts[0][0] == "0" || std::stod(aborts[0][1]) == 0.0) << host << " " << aborts[0][1];
    }
}

// The email operations varied through the scenario: what goes out, what
// comes back and what the server works, per group size and email size.
TEST_F(AppOfficeScenario, GroupSizesAndEmailSizes) {
    // Every expected value is a total over the three sends and three receives of the run. The
    // counts are written as 3 x (per send) + 3 x (per receive), so a changed schedule changes the
    // factor 3 throughout.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> edits;
        size_t sent_packets;      // pulses of kSentPk
        double received_bytes;    // the sum of kReceived
        size_t received_packets;  // its pulses
        size_t downloads;         // samples of kDownload
        size_t server_packets;    // pulses of the server's packets sent
        size_t unanswered;        // zero samples of kServerWork (a receive that asks none counts one)
    };
    // The lambdas return the search text together with its replacement. The search text has to
    // repeat the scenario file's spelling exactly, including the shipped group size of 3.
    auto send = [](const char *g) {
        return std::pair<std::string, std::string>{"\"Send Group Size\": \"constant (3)\"",
                                                   std::string("\"Send Group Size\": \"constant (") + g + ")\""};
    };
    auto receive = [](const char *g) {
        return std::pair<std::string, std::string>{"\"Receive Group Size\": \"constant (3)\"",
                                                   std::string("\"Receive Group Size\": \"constant (") + g + ")\""};
    };
    // A send of N emails: N packets out, one 16-byte answer; a receive of 3
    // gets 1000 + 1000 + 1 bytes.
    const Case cases[] = {
        {"send group -2: the closing email alone", {send("-2")}, 3 * 1 + 3, 3 * 16 + 3 * 2001.0, 12, 9, 12, 0},
        {"send group 0", {send("0")}, 3 * 1 + 3, 3 * 16 + 3 * 2001.0, 12, 9, 12, 0},
        {"send group 1", {send("1")}, 3 * 1 + 3, 3 * 16 + 3 * 2001.0, 12, 9, 12, 0},
        {"send group 3.7 truncates to 3", {send("3.7")}, 3 * 3 + 3, 3 * 16 + 3 * 2001.0, 12, 9, 12, 6},
        {"receive group 0: the CLOSE CONFIRM alone", {receive("0")}, 12, 3 * 16, 3, 0, 3, 9},
        {"receive group -1", {receive("-1")}, 12, 3 * 16, 3, 0, 3, 9},
        {"receive group 2 of 10000 bytes: 80000 bits in three segments, then 8 bits",
         {receive("2"), {"\"E-Mail Size\": \"constant (1000)\"", "\"E-Mail Size\": \"constant (10000)\""}},
         12,
         3 * 16 + 3 * 10001.0,
         9,
         6,
         3 + 3 * 4,
         6},
    };
    // With a send group of N, N - 1 emails per send ask no answer and leave a zero work sample:
    // none for N = 1, 6 in the run for N = 3. Group 3.7 must behave as 3, with 3 x 3 + 3 = 12
    // packets sent; rounding up to 4 would give 15. Receive group 0 still sends its 3 requests,
    // hence 12 packets, but they add 3 more zero samples: 6 + 3 = 9.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = shipped();
        for (const auto &[from, to] : c.edits) text = replaced(text, from, to);
        // All cases write to the same file name, so the queries of a case have to finish before
        // the next case runs.
        const std::string results = testing::TempDir() + "app_office_case.results.sqlite";
        const mt::TracedRun f = run_office(text, results);
        ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
        EXPECT_EQ(lines_with(f, "Connection Closed").size(), 8u) << "every client ends on its 66";
        EXPECT_EQ(pulses(values_of(results, "client.app", kSentPk, 0)).size(), c.sent_packets);
        const auto received = pulses(values_of(results, "client.app", kReceived, 0));
        EXPECT_EQ(sum(received), c.received_bytes);
        EXPECT_EQ(received.size(), c.received_packets) << "each response counted once";
        EXPECT_EQ(values_of(results, "client.app", kDownload, 0).size(), c.downloads);
        // Segments are counted here, while the client counts responses. In the 10000-byte case a
        // receive is 3 + 1 = 4 packets at the server but 2 at the client, so the totals are 3 + 3
        // x 4 = 15 against 3 + 3 x 2 = 9.
        EXPECT_EQ(pulses(values_of(results, "server.app", "Server Email.Traffic Sent (packets/sec)")).size(),
                  c.server_packets);
        const auto work = values_of(results, "server.app", kServerWork);
        EXPECT_EQ((size_t)std::count(work.begin(), work.end(), 0.0), c.unanswered);
    }
}

// The managers' schedules and servers, the scenario varied: the times of
// the operations and jobs, open failures, what the server served.
TEST_F(AppOfficeScenario, TheManagersSchedulesAndServers) {
    // The whole row serves as the search text because both rows contain "constant (40)"; searching
    // for the duration alone could not tell mail from printing. The text must stay identical to
    // the row in the scenario file.
    const std::string mail_row =
        "{\"Name\": \"Mail\", \"Start Time Offset\": \"constant (5)\", \"Duration\": \"constant (40)\"}";
    const std::string print_row =
        "{\"Name\": \"Printing\", \"Start Time Offset\": \"constant (7)\", \"Duration\": \"constant (40)\"}";
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> sends, receives, email_ends, print_spawns;
        int mail_failures, printing_failures;
        int print_jobs;  // served
    };
    const std::vector<std::string> all = {"15", "35", "55"};
    // End times follow from the row: 15 + 40 = 55 s for mail and 17 + 30 = 47 s for the shortened
    // print row, whose second job falls exactly on its end. Without a mail service all three sends
    // and three receives fail, 6 in total, while their times stay the same.
    const Case cases[] = {
        {"email duration 0: one send and one receive, then the end",
         {{mail_row, replaced(mail_row, "constant (40)", "constant (0)")}},
         {"15"},
         {"15"},
         {"15"},
         {"17"},
         0,
         0,
         2},
        {"print duration 0: one job, no spawn traced",
         {{print_row, replaced(print_row, "constant (40)", "constant (0)")}},
         all,
         all,
         {"55"},
         {},
         0,
         0,
         1},
        {"a print job on the end time is submitted",
         {{print_row, replaced(print_row, "constant (40)", "constant (30)")}},
         all,
         all,
         {"55"},
         {"17"},
         0,
         0,
         2},
        {"no mail service there: an open failure each, the schedule kept",
         {{"\"Services\": [{\"Name\": \"Mail\",", "\"Services\": [{\"Name\": \"Elsewhere\","}},
         all,
         all,
         {"55"},
         {"17"},
         6,
         0,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = shipped();
        for (const auto &[from, to] : c.edits) text = replaced(text, from, to);
        const std::string results = testing::TempDir() + "app_office_schedule.results.sqlite";
        const mt::TracedRun f = run_office(text, results);
        ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
        EXPECT_EQ(times_of(f, "Spawn a Email process for sending emails"), c.sends);
        EXPECT_EQ(times_of(f, "Spawn a Email process for receiving emails"), c.receives);
        EXPECT_EQ(times_of(f, "End of Email Manager at "), c.email_ends);
        EXPECT_EQ(times_of(f, "Spawn a Print process"), c.print_spawns);
        EXPECT_EQ(open_failures(results, "Mail"), c.mail_failures);
        EXPECT_EQ(open_failures(results, "Printing"), c.printing_failures);
        // The server records one work sample per print job it serves, so the sample count stands
        // for jobs completed there, including the last one, which leaves no spawn line.
        EXPECT_EQ(values_of(results, "server.app", "Server Print.Task Processing Time (sec)").size(),
                  (size_t)c.print_jobs);
        // With every open failing, no email may have been counted as sent; the other cases do send
        // and are skipped here.
        if (c.mail_failures > 0) {
            EXPECT_EQ(values_of(results, "client.app", kSent, 0), std::vector<double>{}) << "nothing sent";
        }
    }
}

// Two servers of weights 0.25 and 0.75, the second one nowhere (its opens
// fail): every email operation draws anew, so both are used in 20
// operations; every print job of the manager goes to the one drawn at its
// start.
TEST_F(AppOfficeScenario, EmailDrawsAServerPerOperationPrintOncePerManager) {
    // The search text below contains the line break and indentation of the scenario file, so
    // reformatting that file means changing it here too.
    std::string text = shipped();
    for (const char *name : {"Mail Server", "Printer"})
        text = replaced(text,
                        std::string("{\"Symbolic Name\": \"") + name +
                            "\",\n                                            \"Actual Name\": [{\"Name\": \"server\", "
                            "\"Selection Weight\": 1.0}]}",
                        std::string("{\"Symbolic Name\": \"") + name +
                            "\", \"Actual Name\": [{\"Name\": \"server\", \"Selection Weight\": 0.25}, "
                            "{\"Name\": \"nowhere\", \"Selection Weight\": 0.75}]}");
    text = replaced(text, "\"Send Interarrival Time\": \"constant (20)\"", "\"Send Interarrival Time\": \"constant (2)\"");
    text = replaced(text, "\"Receive Interarrival Time\": \"constant (20)\"",
                    "\"Receive Interarrival Time\": \"constant (2)\"");
    text = replaced(text, "\"Print Interarrival Time\": \"constant (30)\"", "\"Print Interarrival Time\": \"constant (2)\"");
    // Two passes, one for each row that lasts 40 s. With 18 s and an interval of 2 s each schedule
    // has 18 / 2 + 1 = 10 entries: 10 sends and 10 receives from 15 to 33 s, and 10 print jobs
    // from 17 to 35 s.
    for (int row = 0; row < 2; ++row) text = replaced(text, "\"constant (40)\"", "\"constant (18)\"");
    const std::string results = testing::TempDir() + "app_office_draws.results.sqlite";
    const mt::TracedRun f = run_office(text, results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    ASSERT_EQ(lines_with(f, "Spawn a Email process").size(), 20u);
    ASSERT_EQ(lines_with(f, "Spawn a Print process").size(), 9u) << "10 jobs";
    const int mail_failures = open_failures(results, "Mail");
    // Both bounds rest on random draws. If they are independent, all 20 operations pick the
    // missing server with a chance of 0.75^20, about 0.3 %, so a change to the sequence of random
    // numbers could in rare cases fail the upper bound.
    EXPECT_GT(mail_failures, 0);
    EXPECT_LT(mail_failures, 20);
    EXPECT_GT(values_of(results, "server.app", kServerWork).size(), 0u) << "the other operations served";
    const int print_failures = open_failures(results, "Printing");
    // Which server the print manager draws is left open; only a mixture is wrong. Seven failures
    // out of 10, for instance, would mean that a server was drawn for each job.
    EXPECT_TRUE(print_failures == 0 || print_failures == 10) << print_failures;
}

// 33 rows of one application take the statistic indexes 0 to 32: the
// client of index 32 registers no local statistic, while the global ones
// count its traffic.
TEST_F(AppOfficeScenario, AStatisticIndexOf32RegistersNoLocalStatistic) {
    struct Case {
        const char *application, *local, *global;
        size_t global_pulses;
    };
    // The global email group counts the server's traffic too: 4 packets
    // out and 4 responses back per row.
    const Case cases[] = {{"Mail", "Client Email.%", "Email.Traffic Sent (packets/sec)", 33 * 8},
                          {"Printing", "Client Print.%", "Print.Traffic Sent (packets/sec)", 33}};
    // Each pass replaces both shipped rows by 33 rows of one application. A duration of 0 gives
    // one send and one receive, or one print job, per row, so the global counts are 33 x 8 = 264
    // and 33.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.application);
        std::string rows;
        for (int k = 0; k < 33; ++k)
            rows += std::string(k ? ", " : "") + "{\"Name\": \"" + c.application +
                    "\", \"Start Time Offset\": \"constant (5)\", \"Duration\": \"constant (0)\"}";
        std::string text = replaced(
            shipped(),
            "{\"Name\": \"Mail\", \"Start Time Offset\": \"constant (5)\", \"Duration\": \"constant (40)\"},\n"
            "            {\"Name\": \"Printing\", \"Start Time Offset\": \"constant (7)\", \"Duration\": \"constant "
            "(40)\"}",
            rows);
        const std::string results = testing::TempDir() + "app_office_32.results.sqlite";
        const mt::TracedRun f = run_office(text, results);
        ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
        const auto indexes = kt::results_query(
            results, std::string("SELECT DISTINCT idx FROM statistic WHERE name LIKE '") + c.local + "' ORDER BY idx");
        // 32 distinct indexes with 31 as the largest can only be 0 to 31, so this also shows that
        // no index below the limit is missing.
        ASSERT_EQ(indexes.size(), 32u);
        EXPECT_EQ(indexes.back()[0], "31");
        EXPECT_EQ(pulses(values_of(results, "", c.global)).size(), c.global_pulses);
    }
}

// A run that ends with managers alive (at 36 s), and with clients in
// their sessions too (at 35.05 s), leaves nothing (every run here checks
// the run's leak counters).
TEST_F(AppOfficeScenario, ARunEndingWithManagersAndClientsAliveLeavesNothing) {
    // By 36 s the two email clients of 15 s, the two of 35 s and the print client of 17 s have
    // closed, 5 in all. At 35.05 s the two clients started at 35 s are still busy, which leaves 3.
    // The managers would end at 55 and 57 s, so both cuts find them alive.
    for (const auto &[duration, closed] : {std::pair<const char *, size_t>{"36.0", 5}, {"35.05", 3}}) {
        SCOPED_TRACE(duration);
        const mt::TracedRun f =
            run_office(replaced(shipped(), "\"duration\": 100.0", std::string("\"duration\": ") + duration), "");
        ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
        EXPECT_EQ(lines_with(f, "Connection Closed").size(), closed);
        EXPECT_TRUE(lines_with(f, "End of Email Manager").empty());
    }
}

}  // namespace
