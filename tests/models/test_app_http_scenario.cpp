// The shipped scenarios scenarios/app_http.json and scenarios/app_cache.json:
// one browsing user on "client" (profile "Browse", its row "Web 1.1" from
// 15 s to 55 s) against "server" through one router, over TCP on duplex
// links of 1 Mbit/s and 1 ms; app_cache.json makes the server a web proxy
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

// The browsing user's side, the same with the cache or without.
void expect_user(const std::string &results) {
    const auto annotation =
        kt::results_query(results,
                          "SELECT DISTINCT annotation FROM statistic WHERE owner = 'client.app' AND name LIKE "
                          "'Client Http.%' AND idx = 0");
    ASSERT_EQ(annotation.size(), 1u);
    EXPECT_EQ(annotation[0][0], "Browse / Web 1.1");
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
    EXPECT_EQ(values_of(results, "", "HTTP.Page Response Time (seconds)"), response);
    EXPECT_EQ(count_of(results, "client.app", "Client Http.User Cancelled Connections"), 0);
    // The client's ABORT at its end time.
    EXPECT_EQ(values_of(results, "client.tcp", "TCP.Connection Aborts"), std::vector<double>{1.0});
    EXPECT_EQ(times_of(results, "client.tcp", "TCP.Connection Aborts"), std::vector<double>{55.0});
    EXPECT_EQ(kt::results_query(results, "SELECT count(*) FROM log WHERE subject = 'Application'")[0][0], "0");
}

// Everything of the HTTP processes ended: the manager at 55 s, then its
// client on the ABORT it sent at its end time (the client, last to hold
// a key, takes the manager's session table with it).
void expect_ended(const mt::TracedRun &f, size_t clients) {
    const auto closing = lines_with(f, "HTTP Manager Closing");
    ASSERT_EQ(closing, std::vector<std::string>{"55 HTTP Manager Closing"});
    const auto closed = lines_with(f, "HTTP client closed");
    EXPECT_EQ(closed.size(), clients);
    ASSERT_FALSE(closed.empty());
    EXPECT_GT(std::find(f.trace.begin(), f.trace.end(), closed.back()) -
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
              std::vector<std::string>{"25 HTTP mgr starting new TCP connection"});
    EXPECT_EQ(lines_with(f, "HTTP mgr reusing existing TCP connection"),
              (std::vector<std::string>{"35 HTTP mgr reusing existing TCP connection",
                                        "45 HTTP mgr reusing existing TCP connection"}));
    EXPECT_EQ(lines_with(f, "HTML page retreived").size(), 3u);
    // One active open at 25 s; the ABORT at 55 s takes it back.
    EXPECT_EQ(values_of(results, "client.tcp", "TCP.Active Connection Count"), (std::vector<double>{1.0, -1.0}));
    EXPECT_EQ(times_of(results, "client.tcp", "TCP.Active Connection Count"), (std::vector<double>{25.0, 55.0}));
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Http.Traffic Received (bytes/sec)")),
              three_pages(kPageRequests));
    const std::vector<double> sent = pulses(values_of(results, "server.app", "Server Http.Traffic Sent (bytes/sec)"));
    EXPECT_EQ(sent.size(), 33u) << "each response one packet below the segment size";
    EXPECT_EQ(sum(sent), 36000.0);
    expect_ended(f, 1);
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
    const auto fetch = kt::results_query(results,
                                         "SELECT DISTINCT annotation FROM statistic WHERE owner = 'server.app' AND "
                                         "name LIKE 'Client Http.%' AND idx = 0");
    ASSERT_EQ(fetch.size(), 1u);
    EXPECT_EQ(fetch[0][0], "Browse / Web 1.1");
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
    expect_ended(f, 13);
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
