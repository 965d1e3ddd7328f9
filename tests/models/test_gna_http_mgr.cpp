// The HTTP manager gna_http_mgr over the real HTTP client, TPAL, TCP and a
// server's client/server manager: scenarios/app_http.json varied by each
// case (the browsing user's row runs from 15 s to 55 s, a page every 10 s
// from 25 s on, a main object of 2000 bytes and 10 inline objects of 1000,
// 4 objects a request), some on a network with a second server "server2"
// behind a third interface of the router. Run with the model library (and
// the test library for the probe that reads the managers) under the strict
// mode, every value kept; nothing may be left at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "app_results_support.h"
#include "core_internal.h"
#include "gna_app_records.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"
#include "tm_hooks.h"

namespace {

class HttpMgr : public mt::FreshLibrary {};

const std::string kPath = PMSIM_SOURCE_DIR "/scenarios/app_http.json";

using mt::count_of;
using mt::lines_with;
using mt::pulses;
using mt::replaced;
using mt::times_of;
using mt::values_of;

std::string shipped() { return mt::file_text(kPath); }

// ---- variants of the shipped text ----

const char *const kDestinations =
    R"~("Destination Preferences": [{"Symbolic Name": "Web Server",
                                            "Actual Name": [{"Name": "server", "Selection Weight": 1.0}]}])~";

std::string destinations(const std::string &text, const std::string &rows) {
    return replaced(text, kDestinations, "\"Destination Preferences\": [" + rows + "]");
}

// No destination for the user: the servers are the registered ones.
std::string random_mode(const std::string &text) { return destinations(text, ""); }

const char *const kInlineRow = R"~({"Object Size": "constant (1000)",
                                                          "Number of Objects": "constant (10)",
                                                          "Location": "Web Server"})~";

std::string page_rows(const std::string &text, const std::string &rows) {
    return replaced(text, std::string(",\n                                                         ") + kInlineRow,
                    rows);
}

// The row's duration and the page interarrival time.
std::string schedule(const std::string &text, const std::string &duration, const std::string &interarrival) {
    std::string t = replaced(text, R"~("Duration": "constant (40)")~", "\"Duration\": \"constant (" + duration + ")\"");
    return replaced(t, R"~("Page Interarrival Time": "constant (10)")~",
                    "\"Page Interarrival Time\": \"constant (" + interarrival + ")\"");
}

// text with one more node model ("name": {...}).
std::string with_node_model(const std::string &text, const std::string &definition) {
    const std::string models = "\"node_models\": {";
    std::string t = text;
    const size_t at = t.find(models);
    if (at != std::string::npos) return t.insert(at + models.size(), definition + ",\n    ");
    const std::string include = R"~("include": ["ip_node_models.json", "app_node_models.json"],)~";
    return replaced(t, include, include + "\n  " + models + definition + "},");
}

// A second server "server2" offering "Web 1.1" with weight (popularity)
// weight2 (the first keeps 1.0), on a third interface of the router.
std::string two_servers(const std::string &text, double weight2 = 1.0) {
    std::string t = with_node_model(text, R"~("router3": {"extends": "ip_router", "modules": [
      {"name": "ip", "process model": "ip_rte_v4", "attributes": {"gateway": 1, "ip addr info": [{}, {}, {}]}},
      {"name": "tx2", "kind": "pt_tx"}, {"name": "rx2", "kind": "pt_rx"}],
    "streams": [{"src": "ip", "src stream": 3, "dest": "tx2", "dest stream": 0, "attributes": {"ip addr index": 2}},
                {"src": "rx2", "src stream": 0, "dest": "ip", "dest stream": 3, "attributes": {"ip addr index": 2}}]})~");
    t = replaced(t, R"~({"name": "router", "model": "ip_router",
     "modules": {"ip": {"service_rate": 10000.0,
                        "ip addr info": [{"routing protocol": "None"}, {"routing protocol": "None"}]}}},)~",
                 R"~({"name": "router", "model": "router3",
     "modules": {"ip": {"service_rate": 10000.0,
                        "ip addr info": [{"routing protocol": "None"}, {"routing protocol": "None"},
                                         {"routing protocol": "None"}]}}},)~");
    const size_t from = t.find("    {\"name\": \"server\", \"model\": \"app_host\"");
    const size_t to = t.find("\n  ],\n  \"links\"");
    std::string server2 = t.substr(from, to - from);
    server2 = replaced(server2, "\"name\": \"server\"", "\"name\": \"server2\"");
    server2 = replaced(server2, "\"Address\": \"server\"", "\"Address\": \"server2\"");
    char weight[64];
    std::snprintf(weight, sizeof weight, "\"Selection Weight\": %g,", weight2);
    server2 = replaced(server2, "\"Selection Weight\": 1.0,", weight);
    t.insert(to, ",\n" + server2);
    const size_t links_end = t.rfind("\n  ]\n}");
    t.insert(links_end, R"~(,
    {"name": "router-server2", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
     "ends": [{"node": "router", "transmitter": "tx2", "receiver": "rx2"},
              {"node": "server2", "transmitter": "tx0", "receiver": "rx0"}]})~");
    return t;
}

// Main-only pages every second from 16 s to 54 s, each drawn between
// "server" and "server2" (equal weights) with the repeat probability and
// 3 further pages per server.
std::string sticky_pages(const std::string &repeat_probability) {
    std::string t = two_servers(schedule(page_rows(shipped(), ""), "40", "1"));
    t = replaced(t, R"~("Initial Repeat Probability": 0.0)~",
                 "\"Initial Repeat Probability\": " + repeat_probability);
    t = replaced(t, R"~("Pages Per Server": "constant (0)")~", R"~("Pages Per Server": "constant (3)")~");
    return destinations(t, R"~({"Symbolic Name": "Web Server", "Actual Name": [
                 {"Name": "server", "Selection Weight": 1.0}, {"Name": "server2", "Selection Weight": 1.0}]})~");
}

// The client with a probe (test library) that runs at the end of the run.
std::string probed(const std::string &text) {
    std::string t = with_node_model(text, R"~("probed_host": {"extends": "app_host", "modules": [
      {"name": "probe", "process model": "tm_hook", "endsim intrpt": true}]})~");
    return replaced(t, R"~({"name": "client", "model": "app_host")~", R"~({"name": "client", "model": "probed_host")~");
}

// ---- what the probe reads of the live managers ----

// Per live gna_http_mgr: the page layout's rows as "name weight, ..." and
// the instance's destination count.
struct MgrView {
    std::vector<std::string> rows;
    int instance_destinations = -1;
};
std::vector<MgrView> g_managers;

template <class T>
T mgr_value(const simk::Process &p, const char *name) {
    void *addr = nullptr;
    p.model->svar(p.block, name, &addr);
    return addr != nullptr ? *static_cast<T *>(addr) : T{};
}

void managers_read() {
    for (const simk::Process &p : simk::run_state().proc_store) {
        if (!p.alive || p.model == nullptr || p.model->name != "gna_http_mgr") continue;
        MgrView v;
        const auto *page = mgr_value<GnaT_Http_Page_Info *>(p, "http_page_ptr");
        for (int row = 0; page != nullptr && row < page->page_object_count; ++row) {
            const GnaT_Http_Object_Dest *dest = page->object_dests[row];
            std::string line;
            for (int k = 0; k < dest->destination_count; ++k) {
                char entry[128];
                std::snprintf(entry, sizeof entry, "%s%s %g", k ? ", " : "", dest->entries[k]->name,
                              dest->entries[k]->weight);
                line += entry;
            }
            v.rows.push_back(line);
        }
        const auto *app = mgr_value<GnaT_App_Instance *>(p, "http_info_ptr");
        if (app != nullptr) v.instance_destinations = app->destination_count + (app->destinations != nullptr ? 100 : 0);
        g_managers.push_back(v);
    }
}

// ---- runs ----

mt::TracedRun run_case(const std::string &text, const std::string &results) {
    g_managers.clear();
    tm_hooks()["probe"] = [](TmHookCtx &) {
        if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) managers_read();
    };
    return mt::run_traced(text, kPath.c_str(), results, {"http"}, {PMSIM_LIB_DIR "/libtestmodels.so"});
}

double sum(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// The user's requests (pulses of "Client Http.Traffic Sent (bytes/sec)"),
// none when no client registered them.
std::vector<double> requests_of(const std::string &results) {
    if (count_of(results, "client.app", "Client Http.Traffic Sent (bytes/sec)") < 0) return {};
    return pulses(values_of(results, "client.app", "Client Http.Traffic Sent (bytes/sec)", 0));
}

long not_found_entries(const std::string &results) {
    return std::stol(kt::results_query(results,
                                       "SELECT count(*) FROM log WHERE subject = 'Application' AND text LIKE "
                                       "'%HTTP manager of Web 1.1 could not find any%'")[0][0]);
}

// The servers of the main objects in page order ("HTTP client sending a
// request for 1 packets to <server>").
std::vector<std::string> main_servers(const mt::TracedRun &f) {
    std::vector<std::string> out;
    const std::string mark = "request for 1 packets to ";
    for (const std::string &l : lines_with(f, mark)) out.push_back(l.substr(l.find(mark) + mark.size()));
    return out;
}

// The pages whose main server is not that of the first page of their
// block of four (pages 1-4, 5-8, ...).
int off_blocks_of_four(const mt::TracedRun &f) {
    const auto servers = main_servers(f);
    int off = 0;
    for (size_t k = 0; k < servers.size(); ++k) off += servers[k] != servers[k - k % 4];
    return off;
}

const std::vector<double> kPage = {350, 1400, 1400, 700};

std::vector<double> pages_of(std::vector<std::vector<double>> pages) {
    std::vector<double> out;
    for (const auto &p : pages) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Case {
    const char *name;
    std::function<std::string()> text;
    std::vector<double> requests;  // the user's requests in order; {} with request_count set: only counted
    long request_count;            // -1: requests.size()
    double request_bytes;          // with request_count: their sum
    long pages;                    // "Client Http.Downloaded Pages" values, -1: never registered
    long cancelled;                // "Client Http.User Cancelled Connections" values (-1: never registered)
    long not_found;                // destination-not-found log entries
    std::function<void(const mt::TracedRun &, const std::string &)> more = nullptr;
};

TEST_F(HttpMgr, Cases) {
    const Case cases[] = {
        // ---- start ----
        {"no destination and no registered service: one entry, nothing registered or requested",
         [] { return replaced(random_mode(shipped()), "\"Service Status\": 1", "\"Service Status\": 0"); },
         {},
         -1,
         0,
         -1,
         -1,
         1,
         [](const mt::TracedRun &f, const std::string &) {
             EXPECT_EQ(lines_with(f, "HTTP Manager Closing"), std::vector<std::string>{"55 HTTP Manager Closing"});
             EXPECT_EQ(lines_with(f, "HTTP mgr").size(), 0u);
         }},
        {"random mode: the two registered servers weighted 0.25 and 0.75 in every row, the instance untouched",
         [] { return probed(replaced(two_servers(random_mode(shipped()), 3.0), "\"duration\": 100.0",
                                     "\"duration\": 30.0")); },
         kPage,
         -1,
         0,
         1,
         0,
         0,
         [](const mt::TracedRun &, const std::string &) {
             ASSERT_EQ(g_managers.size(), 1u);
             EXPECT_EQ(g_managers[0].rows,
                       (std::vector<std::string>{"server 0.25, server2 0.75", "server 0.25, server2 0.75"}));
             EXPECT_EQ(g_managers[0].instance_destinations, 0) << "count 0, no entries";
         }},
        {"pipeline -1 with an MTU of 1000: 2 objects a request",
         [] {
             return replaced(shipped(), R"~("ip addr info": [{"routing protocol": "None"}])~",
                             R"~("ip addr info": [{"routing protocol": "None", "mtu": 1040}])~");
         },
         pages_of({{350, 700, 700, 700, 700, 700}, {350, 700, 700, 700, 700, 700}, {350, 700, 700, 700, 700, 700}}),
         -1,
         0,
         3,
         0,
         0},
        // ---- pipelining: each batch leaves on the previous one's -6 ----
        {"10 inline objects of one server: 4, 4 and 2 over the main object's connection",
         [] { return shipped(); },
         pages_of({kPage, kPage, kPage}),
         -1,
         0,
         3,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &) {
             std::vector<std::string> first;
             for (const std::string &l : f.trace)
                 if (l.rfind("25.", 0) == 0 &&
                     (l.find("HTTP client sending") != std::string::npos || l.find("HTTP client got") != std::string::npos))
                     first.push_back(l.substr(l.find(' ') + 1));
             EXPECT_EQ(first, (std::vector<std::string>{
                                  "HTTP client sending a request for 1 packets to server", "HTTP client got Header Page.",
                                  "HTTP client sending a request for 4 packets to server", "HTTP client got 4 Inline Objects",
                                  "HTTP client sending a request for 4 packets to server", "HTTP client got 4 Inline Objects",
                                  "HTTP client sending a request for 2 packets to server", "HTTP client got 2 Inline Objects"}));
             EXPECT_EQ(lines_with(f, "HTTP mgr starting new TCP connection").size(), 1u);
         }},
        // ---- stickiness: main-only pages every second, 39 of them ----
        {"repeat probability 1.0 and 3 pages per server: runs of 4 on one server",
         [] { return sticky_pages("1.0"); },
         {},
         39,
         39 * 350.0,
         39,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &) {
             EXPECT_EQ(off_blocks_of_four(f), 0);
             const auto servers = main_servers(f);
             EXPECT_NE(std::count(servers.begin(), servers.end(), "server2"), 0) << "both drawn";
             EXPECT_NE(std::count(servers.begin(), servers.end(), "server"), 0) << "both drawn";
         }},
        {"repeat probability 0.0: every page drawn anew",
         [] { return sticky_pages("0.0"); },
         {},
         39,
         39 * 350.0,
         39,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &) {
             EXPECT_GT(off_blocks_of_four(f), 0) << "some run of one server is no multiple of 4";
         }},
        // ---- idle retirement: idle 5 s, pages every 10 s ----
        {"idle 5 s: each later page retires the old connection with a 1-byte CLOSE for one 2-byte object",
         [] {
             return replaced(shipped(), R"~("Max Idle Period": "constant (100)")~", R"~("Max Idle Period": "constant (5)")~");
         },
         pages_of({kPage, {1}, kPage, {1}, kPage}),
         -1,
         0,
         5,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &results) {
             EXPECT_EQ(lines_with(f, "HTTP mgr starting new TCP connection").size(), 3u);
             const auto active = values_of(results, "client.tcp", "TCP.Active Connection Count");
             EXPECT_EQ(std::count(active.begin(), active.end(), 1.0), 3) << "a connection per page";
             EXPECT_EQ(values_of(results, "client.app", "Client Http.Downloaded Objects", 0).size(), 35u)
                 << "each retirement's answer is one object";
             EXPECT_EQ(sum(pulses(values_of(results, "client.app", "Client Http.Traffic Received (bytes/sec)", 0))),
                       36004.0);
             EXPECT_EQ(lines_with(f, "HTTP client closed").size(), 3u) << "the retired two end after their answer";
             EXPECT_EQ(values_of(results, "client.tcp", "TCP.Connection Aborts"), std::vector<double>{1.0})
                 << "only the last one is aborted at the end time";
         }},
        // ---- cancellation: objects of 200000 bytes, pages at 16 and 17 s ----
        {"a page on a connection with queued objects cancels them once; they are never requested",
         [] {
             std::string t = schedule(shipped(), "2.5", "1");
             return replaced(t, R"~("Object Size": "constant (1000)")~", R"~("Object Size": "constant (200000)")~");
         },
         {350, 1400, 350},
         -1,
         0,
         0,
         1,
         0,
         [](const mt::TracedRun &f, const std::string &results) {
             EXPECT_EQ(times_of(results, "client.app", "Client Http.User Cancelled Connections"),
                       std::vector<double>{17.0});
             EXPECT_EQ(lines_with(f, "HTTP 1.1 session ABORTED"), std::vector<std::string>{"17 HTTP 1.1 session ABORTED"});
             EXPECT_EQ(lines_with(f, "HTTP sending queued up packets").size(), 0u);
         }},
        // ---- counting ----
        {"two inline rows on two servers: each page counted twice",
         [] {
             std::string t = two_servers(page_rows(shipped(), std::string(",\n") + kInlineRow + R"~(,
                 {"Object Size": "constant (500)", "Number of Objects": "constant (2)", "Location": "Other Server"})~"));
             return destinations(t, R"~({"Symbolic Name": "Web Server",
                                        "Actual Name": [{"Name": "server", "Selection Weight": 1.0}]},
                                       {"Symbolic Name": "Other Server",
                                        "Actual Name": [{"Name": "server2", "Selection Weight": 1.0}]})~");
         },
         {},
         15,
         3 * (350 + 1400 + 1400 + 700 + 700.0),
         6,
         0,
         0,
         [](const mt::TracedRun &, const std::string &results) {
             EXPECT_EQ(sum(pulses(values_of(results, "server2.app", "Server Http.Traffic Received (bytes/sec)"))),
                       3 * 700.0);
         }},
        {"a row of no objects alone: no page completes, the next still starts on schedule",
         [] { return replaced(shipped(), R"~("Number of Objects": "constant (10)")~", R"~("Number of Objects": "constant (0)")~"); },
         {350, 350, 350},
         -1,
         0,
         0,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &) {
             EXPECT_EQ(lines_with(f, "HTTP mgr"),
                       (std::vector<std::string>{"25 HTTP mgr starting new TCP connection",
                                                 "35 HTTP mgr reusing existing TCP connection",
                                                 "45 HTTP mgr reusing existing TCP connection"}));
         }},
        {"a page of one row is complete at its main object",
         [] { return page_rows(shipped(), ""); },
         {350, 350, 350},
         -1,
         0,
         3,
         0,
         0},
        // ---- faults ----
        {"weights whose running sum stays below the draw: each page skipped with one entry",
         [] {
             return destinations(shipped(), R"~({"Symbolic Name": "Web Server",
                                               "Actual Name": [{"Name": "server", "Selection Weight": 0.0}]})~");
         },
         {},
         -1,
         0,
         0,
         0,
         3},
        {"two rows naming one server: one server, one connection",
         [] {
             return destinations(shipped(), R"~({"Symbolic Name": "Web Server", "Actual Name": [
                 {"Name": "server", "Selection Weight": 1.0}, {"Name": "server", "Selection Weight": 3.0}]})~");
         },
         pages_of({kPage, kPage, kPage}),
         -1,
         0,
         3,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &) {
             EXPECT_EQ(lines_with(f, "HTTP mgr starting new TCP connection").size(), 1u);
         }},
        {"two managers of one random-mode row (scaling factor 2): each its own pages and servers",
         [] {
             return replaced(random_mode(shipped()), R"~("duration": 100.0)~",
                             R"~("duration": 100.0, "Traffic Scaling Mode": 0, "Traffic Scaling Factor": 2.0)~");
         },
         {},
         24,
         2 * 3 * 3850.0,
         6,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &) {
             EXPECT_EQ(lines_with(f, "HTTP Manager Closing").size(), 2u);
             EXPECT_EQ(lines_with(f, "HTTP mgr starting new TCP connection").size(), 2u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string results = testing::TempDir() + "http_mgr_case.results.sqlite";
        const mt::TracedRun f = run_case(c.text(), results);
        ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
        const std::vector<double> requests = requests_of(results);
        if (c.request_count < 0) {
            EXPECT_EQ(requests, c.requests);
        } else {
            EXPECT_EQ((long)requests.size(), c.request_count);
            EXPECT_EQ(sum(requests), c.request_bytes);
        }
        const long pages = count_of(results, "client.app", "Client Http.Downloaded Pages");
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(count_of(results, "client.app", "Client Http.Page Response Time (seconds)"), c.pages);
        EXPECT_EQ(count_of(results, "client.app", "Client Http.User Cancelled Connections"),
                  c.pages < 0 ? -1 : c.cancelled);
        EXPECT_EQ(not_found_entries(results), c.not_found);
        if (c.more) c.more(f, results);
    }
}

// Until the HTTP 1.0 branches are built, a description of another version
// ends the run at the manager's start.
TEST_F(HttpMgr, AnHttpVersionOtherThanOneEndsTheRun) {
    const mt::TracedRun f = run_case(replaced(shipped(), R"~("HTTP Version": 1)~", R"~("HTTP Version": 0)~"), "");
    EXPECT_EQ(f.result.status, 1);
    EXPECT_NE(kt::joined(f.result.fatal_lines).find("HTTP 1.0 not built yet"), std::string::npos)
        << kt::joined(f.result.fatal_lines);
}

}  // namespace
