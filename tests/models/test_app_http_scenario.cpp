// The shipped scenarios scenarios/app_http.json and scenarios/app_cache.json:
// one browsing user on "client" (profile "Browse", its row "Web 1.1" from
// 15 s to 55 s) against "server" through one router, over TCP on duplex
// links of 1 Mbit/s and 1 ms; app_http.json adds an HTTP 1.0 user (the row
// "Web 1.0" from 55 s to 95 s), app_cache.json makes the server a web proxy
// cache that misses every request. Run with the model library alone under
// the strict mode, every value kept, the results files against the values
// computed by hand (docs/app-node-models.md), and both files cut at 30 s,
// where the manager and its kept connection are still alive.
//
// By hand. A request is 350 bytes per object; the client's MTU of 1460
// (1500 - 40) gives 1460 / 350 = 4 objects per request. Pages at 25, 35
// and 45 s (the end, scheduled at 15 s, comes before the page due at 55 s
// and clears it); each a main object of 2000 bytes (one request of 350)
// and, after its -5, 10 inline objects of 1000 bytes in requests of 4, 4
// and 2 objects (1400, 1400, 700 bytes), each sent on the previous one's
// -6. One connection carries all three pages (idle deadline 100 s after
// each hand-over). So 12 requests summing 3 x 3850 = 11550 bytes and 33
// objects summing 3 x 12000 = 36000 bytes; 3 pages complete.
//
// The HTTP 1.0 user ("Max Connections" 2, 4 inline objects of 1000 bytes):
// pages at 65, 75 and 85 s, each over 5 connections of one object, every
// request 350 bytes with "command" 2: the main object's, still open at its
// -5; two more at the -5 (the server then carries 3 = 2 + 1), the third
// and fourth objects waiting, each sent at a -7. So 15 requests summing
// 5250 bytes, 15 objects summing 3 x (2000 + 4 x 1000) = 18000 bytes, 3
// pages, complete at the fourth -6, and 15 active opens, each closed after
// its answer.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "app_results_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"

namespace {

class AppHttpScenario : public mt::FreshLibrary {};

const std::string kHttp = PMSIM_SOURCE_DIR "/scenarios/app_http.json";
const std::string kCache = PMSIM_SOURCE_DIR "/scenarios/app_cache.json";

using mt::count_of;
using mt::lines_with;
using mt::pulses;
using mt::times_of;
using mt::values_of;

mt::TracedRun run_http(const std::string &path, const std::string &text, const std::string &results) {
    return mt::run_traced(text, path.c_str(), results, {"http"});
}

double sum(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

const std::vector<double> kPageRequests = {350, 1400, 1400, 700};

std::vector<double> three_pages(const std::vector<double> &page) {
    std::vector<double> out;
    for (int k = 0; k < 3; ++k) out.insert(out.end(), page.begin(), page.end());
    return out;
}

// The annotations of owner's "Client Http." statistics of that index.
std::vector<std::string> client_annotations(const std::string &results, const std::string &owner, int index) {
    std::vector<std::string> out;
    for (const auto &row : kt::results_query(results, "SELECT DISTINCT annotation FROM statistic WHERE owner = '" +
                                                          owner + "' AND name LIKE 'Client Http.%' AND idx = " +
                                                          std::to_string(index)))
        out.push_back(row[0]);
    return out;
}

// The HTTP 1.1 browsing user's side, the same with the cache or without.
void expect_user(const std::string &results) {
    EXPECT_EQ(client_annotations(results, "client.app", 0), std::vector<std::string>{"Browse / Web 1.1"});
    EXPECT_EQ(pulses(values_of(results, "client.app", "Client Http.Traffic Sent (bytes/sec)", 0)),
              three_pages(kPageRequests));
    EXPECT_EQ(values_of(results, "client.app", "Client Http.Downloaded Objects", 0), std::vector<double>(33, 1.0));
    const std::vector<double> received = pulses(values_of(results, "client.app", "Client Http.Traffic Received (bytes/sec)", 0));
    EXPECT_EQ(received.size(), 33u);
    EXPECT_EQ(sum(received), 36000.0);
    EXPECT_EQ(values_of(results, "client.app", "Client Http.Downloaded Pages", 0), std::vector<double>(3, 1.0));
    const std::vector<double> response = values_of(results, "client.app", "Client Http.Page Response Time (seconds)", 0);
    EXPECT_EQ(response.size(), 3u);
    for (double r : response) {
        EXPECT_GT(r, 0.0);
        EXPECT_LT(r, 1.0);
    }
    const std::vector<double> global = values_of(results, "", "HTTP.Page Response Time (seconds)");
    EXPECT_EQ(std::vector<double>(global.begin(), global.begin() + std::min<size_t>(3, global.size())), response)
        << "the user's pages first";
    EXPECT_EQ(values_of(results, "client.app", "Client Http.User Cancelled Connections", 0).size(), 0u);
    // The client's ABORT at its end time.
    EXPECT_EQ(values_of(results, "client.tcp", "TCP.Connection Aborts"), std::vector<double>{1.0});
    EXPECT_EQ(times_of(results, "client.tcp", "TCP.Connection Aborts"), std::vector<double>{55.0});
    EXPECT_EQ(kt::results_query(results, "SELECT count(*) FROM log WHERE subject = 'Application'")[0][0], "0");
}

// Everything of the HTTP processes ended: the HTTP 1.1 manager at 55 s,
// then its client on the ABORT it sent at its end time (the client, last
// to hold a key, takes the manager's session table with it); after it
// (closings) the HTTP 1.0 manager and its clients (closed, before 95 s).
void expect_ended(const mt::TracedRun &f, size_t clients, const std::vector<std::string> &closings,
                  size_t closed_later = 0) {
    const auto closing = lines_with(f, "HTTP Manager Closing");
    ASSERT_EQ(closing, closings);
    const auto closed = lines_with(f, "HTTP client closed");
    EXPECT_EQ(closed.size(), clients + closed_later);
    ASSERT_GE(closed.size(), clients);
    ASSERT_FALSE(closed.empty());
    EXPECT_GT(std::find(f.trace.begin(), f.trace.end(), closed[clients - 1]) -
                  std::find(f.trace.begin(), f.trace.end(), closing[0]),
              0)
        << "the user's client ends after its manager";
}

TEST_F(AppHttpScenario, ResultsAreAsComputedByHand) {
    const std::string results = testing::TempDir() + "app_http.results.sqlite";
    const mt::TracedRun f = run_http(kHttp, mt::file_text(kHttp), results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    expect_user(results);
    EXPECT_EQ(lines_with(f, "HTTP mgr starting new TCP connection"),
              (std::vector<std::string>{"25 HTTP mgr starting new TCP connection",
                                        "65 HTTP mgr starting new TCP connection",
                                        "75 HTTP mgr starting new TCP connection",
                                        "85 HTTP mgr starting new TCP connection"}));
    EXPECT_EQ(lines_with(f, "HTTP mgr reusing existing TCP connection"),
              (std::vector<std::string>{"35 HTTP mgr reusing existing TCP connection",
                                        "45 HTTP mgr reusing existing TCP connection"}));
    EXPECT_EQ(lines_with(f, "HTML page retreived").size(), 6u);
    EXPECT_EQ(values_of(results, "", "HTTP.Page Response Time (seconds)").size(), 6u);

    // The HTTP 1.0 user.
    EXPECT_EQ(client_annotations(results, "client.app", 1), std::vector<std::string>{"Browse / Web 1.0"});
    EXPECT_EQ(pulses(values_of(results, "client.app", "Client Http.Traffic Sent (bytes/sec)", 1)),
              std::vector<double>(15, 350.0));
    EXPECT_EQ(values_of(results, "client.app", "Client Http.Downloaded Objects", 1), std::vector<double>(15, 1.0));
    const std::vector<double> received =
        pulses(values_of(results, "client.app", "Client Http.Traffic Received (bytes/sec)", 1));
    EXPECT_EQ(received.size(), 15u);
    EXPECT_EQ(sum(received), 18000.0);
    EXPECT_EQ(values_of(results, "client.app", "Client Http.Downloaded Pages", 1), std::vector<double>(3, 1.0));
    EXPECT_EQ(values_of(results, "client.app", "Client Http.Page Response Time (seconds)", 1).size(), 3u);
    EXPECT_EQ(values_of(results, "client.app", "Client Http.User Cancelled Connections", 1).size(), 0u);
    struct PerPage {
        const char *text;
        size_t count;
    };
    for (const PerPage &p : {PerPage{"HTTP 1.0 queueing an inline object request", 2},
                             PerPage{"HTTP client sending a request for 1 packets to server", 5},
                             PerPage{"HTTP received a TCP CLOSE packet", 5}, PerPage{"HTTP client closed", 5},
                             PerPage{"HTML page retreived", 1}}) {
        for (const double page : {65.0, 75.0, 85.0}) {
            size_t seen = 0;
            for (const std::string &l : lines_with(f, p.text)) seen += std::stod(l) >= page && std::stod(l) < page + 1;
            EXPECT_EQ(seen, p.count) << p.text << " at " << page;
        }
    }

    // One active open at 25 s, which the ABORT at 55 s takes back; then
    // one per HTTP 1.0 object, each closed after its answer.
    const std::vector<double> active = values_of(results, "client.tcp", "TCP.Active Connection Count");
    EXPECT_EQ(std::count(active.begin(), active.end(), 1.0), 16);
    EXPECT_EQ(std::count(active.begin(), active.end(), -1.0), 16);
    EXPECT_EQ(std::vector<double>(active.begin(), active.begin() + 2), (std::vector<double>{1.0, -1.0}));
    const std::vector<double> active_at = times_of(results, "client.tcp", "TCP.Active Connection Count");
    EXPECT_EQ(std::vector<double>(active_at.begin(), active_at.begin() + 2), (std::vector<double>{25.0, 55.0}));
    const std::vector<double> server_received =
        pulses(values_of(results, "server.app", "Server Http.Traffic Received (bytes/sec)"));
    std::vector<double> expected_received = three_pages(kPageRequests);
    expected_received.insert(expected_received.end(), 15, 350.0);
    EXPECT_EQ(server_received, expected_received);
    const std::vector<double> sent = pulses(values_of(results, "server.app", "Server Http.Traffic Sent (bytes/sec)"));
    EXPECT_EQ(sent.size(), 48u) << "each response one packet below the segment size";
    EXPECT_EQ(sum(sent), 54000.0);
    expect_ended(f, 1, {"55 HTTP Manager Closing", "95 HTTP Manager Closing"}, 15);
    EXPECT_LT(std::stod(lines_with(f, "HTTP client closed").back()), 95.0) << "every HTTP 1.0 connection closed";
}

// Every request of the user misses: the cache fetches its objects from
// "server" itself over one loopback connection per miss (command 6: 350
// bytes per object, "command" 2) and answers after that fetch's -6. The
// fetches arrive from the node itself and are served without the cache.
TEST_F(AppHttpScenario, TheCacheFetchesEveryRequestFirst) {
    const std::string results = testing::TempDir() + "app_cache.results.sqlite";
    const mt::TracedRun f = run_http(kCache, mt::file_text(kCache), results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    expect_user(results);
    EXPECT_EQ(values_of(results, "server.app", "Cache.Hit Rate"), std::vector<double>(12, 0.0));
    EXPECT_EQ(values_of(results, "", "Cache.Hit Rate"), std::vector<double>(12, 0.0));
    EXPECT_EQ(client_annotations(results, "server.app", 0), std::vector<std::string>{"Browse / Web 1.1"});
    EXPECT_EQ(pulses(values_of(results, "server.app", "Client Http.Traffic Sent (bytes/sec)", 0)),
              three_pages(kPageRequests));
    EXPECT_EQ(values_of(results, "server.app", "Client Http.Downloaded Objects", 0), std::vector<double>(33, 1.0));
    EXPECT_EQ(sum(pulses(values_of(results, "server.app", "Client Http.Traffic Received (bytes/sec)", 0))), 36000.0);
    const std::vector<double> received =
        pulses(values_of(results, "server.app", "Server Http.Traffic Received (bytes/sec)"));
    EXPECT_EQ(received.size(), 24u) << "each fetch at its arrival, each user request when it is served";
    EXPECT_EQ(sum(received), 23100.0);
    const std::vector<double> sent = pulses(values_of(results, "server.app", "Server Http.Traffic Sent (bytes/sec)"));
    EXPECT_EQ(sent.size(), 66u);
    EXPECT_EQ(sum(sent), 72000.0);
    EXPECT_EQ(values_of(results, "", "HTTP.Object Response Time (seconds)").size(), 66u);
    EXPECT_EQ(count_of(results, "server.tcp", "TCP.Connection Aborts"), 0);
    EXPECT_EQ(values_of(results, "", "HTTP.Page Response Time (seconds)").size(), 3u);
    expect_ended(f, 13, {"55 HTTP Manager Closing"});
}

// Cut at 30 s: the second page is not due, the manager and its kept
// connection are alive at the end. Cut at 55 s: the manager has ended and
// left its session table to its client, which has not ended yet. What they
// hold goes with the run.
TEST_F(AppHttpScenario, ARunEndingWithTheManagerOrItsClientAliveLeavesNothing) {
    struct Cut {
        const char *duration;
        size_t closings, pages;
    };
    for (const std::string &path : {kHttp, kCache}) {
        for (const Cut &cut : {Cut{"30.0", 0, 1}, Cut{"55.0", 1, 3}}) {
            SCOPED_TRACE(path + " at " + cut.duration);
            const std::string results = testing::TempDir() + "app_http_short.results.sqlite";
            const mt::TracedRun f = run_http(
                path,
                mt::replaced(mt::file_text(path), "\"duration\": 100.0", std::string("\"duration\": ") + cut.duration),
                results);
            ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
            EXPECT_EQ(lines_with(f, "HTTP Manager Closing").size(), cut.closings);
            EXPECT_EQ(values_of(results, "client.app", "Client Http.Downloaded Pages", 0),
                      std::vector<double>(cut.pages, 1.0));
        }
    }
}

}  // namespace
