// The HTTP manager gna_http_mgr over the real HTTP client, TPAL, TCP and a
// server's client/server manager: scenarios/app_http.json without its HTTP
// 1.0 user, varied by each case (the browsing user's row runs from 15 s to
// 55 s, a page every 10 s from 25 s on, a main object of 2000 bytes and 10
// inline objects of 1000, 4 objects a request; as HTTP 1.0 "Max
// Connections" 2 and 4 inline objects), some on a network with a second
// server "server2" behind a third interface of the router, one with the
// scripted TPAL in the client's "tpal". Run with the model library (and
// the test library for the probe that reads the managers and for the
// scripted TPAL) under the strict mode, every value kept; nothing may be
// left at the end.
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

// The shipped file with its HTTP 1.1 user alone (the row "Web 1.0" gone).
std::string shipped() {
    return replaced(mt::file_text(kPath), R"~(,
            {"Name": "Web 1.0", "Start Time Offset": "constant (45)", "Duration": "constant (40)",
             "Repeatability": [{"Number of Repetitions": "None"}]})~",
                    "");
}

// The user's "Web 1.1" as HTTP 1.0 ("HTTP Version" version, "Max
// Connections" 2), its inline row objects of size bytes.
std::string http10(const std::string &objects = "4", const std::string &size = "1000",
                   const std::string &version = "0") {
    std::string t = replaced(shipped(), R"~("Max Connections": 1, "HTTP Version": 1)~",
                             "\"Max Connections\": 2, \"HTTP Version\": " + version);
    t = replaced(t, R"~("Number of Objects": "constant (10)")~", "\"Number of Objects\": \"constant (" + objects + ")\"");
    return replaced(t, R"~("Object Size": "constant (1000)")~", "\"Object Size\": \"constant (" + size + ")\"");
}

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

// ---- HTTP 1.0 ----

// What the trace shows of an HTTP 1.0 page's connections in [from, from +
// 1 s): opens, the most open at once, the opens right after a close (at
// that connection's -7), the inline objects arrived, and after how many
// of them the page was complete (-1: not).
struct PageWalk {
    int opens = 0, most_open = 0, opens_at_close = 0, inline_objects = 0, complete_after = -1;
};
PageWalk walk_page(const mt::TracedRun &f, double from) {
    PageWalk w;
    int open = 0;
    std::string prev;
    for (const std::string &l : f.trace) {
        const double t = std::stod(l);
        if (t < from || t >= from + 1.0) continue;
        const std::string text = l.substr(l.find(' ') + 1);
        if (text == "Opening TPAL connection") {
            w.opens++;
            w.most_open = std::max(w.most_open, ++open);
            w.opens_at_close += prev == "HTTP client closed";
        } else if (text == "HTTP client closed") {
            open--;
        } else if (text == "HTTP client got 1 Inline Objects") {
            w.inline_objects++;
        } else if (text == "HTML page retreived") {
            w.complete_after = w.inline_objects;
        } else {
            continue;
        }
        prev = text;
    }
    return w;
}

// Each page of "Max Connections" 2, a main object and 4 inline objects:
// 3 connections at once (the main object's, open at its -5, and two
// more), the fourth and fifth objects waiting, each opened at a -7, the
// page complete at the fourth -6.
void expect_connection_per_object(const mt::TracedRun &f, const std::string &) {
    for (const double page : {25.0, 35.0, 45.0}) {
        SCOPED_TRACE(page);
        const PageWalk w = walk_page(f, page);
        EXPECT_EQ(w.opens, 5);
        EXPECT_EQ(w.most_open, 3);
        EXPECT_EQ(w.opens_at_close, 2);
        EXPECT_EQ(w.inline_objects, 4);
        EXPECT_EQ(w.complete_after, 4);
    }
    EXPECT_EQ(lines_with(f, "HTTP 1.0 queueing an inline object request").size(), 6u);
    EXPECT_EQ(lines_with(f, "HTTP client got Header Page.").size(), 3u);
    EXPECT_EQ(lines_with(f, "HTTP received a TCP CLOSE packet").size(), 15u) << "each closed after its answer";
    EXPECT_EQ(lines_with(f, "Using HTTP version 1.0").size(), 1u);
}

// The client's "tpal" a scripted TPAL with the rows given.
std::string scripted_client(const std::string &text, const std::string &rows) {
    std::string t = with_node_model(text, R"~("scripted_host": {"extends": "app_host", "modules": [
      {"name": "tpal", "process model": "tm_tpal_script", "attributes": {"script": [)~" +
                                              rows + "]}}]}");
    t = replaced(t, R"~({"name": "client", "model": "app_host")~", R"~({"name": "client", "model": "scripted_host")~");
    return replaced(t, R"~("tpal": {"Address": "Auto Assigned"},)~", "");
}

// The scripted TPAL's journal lines of one kind ("req", "pk").
std::vector<std::string> journal_of(const std::string &kind) {
    std::vector<std::string> out;
    for (const std::string &l : tm_journal())
        if (l.rfind("client.tpal " + kind + " at ", 0) == 0) out.push_back(l);
    return out;
}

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
        {"random mode, the only server registered with popularity 0: never drawn, each page skipped with one entry",
         [] { return replaced(random_mode(shipped()), "\"Selection Weight\": 1.0,", "\"Selection Weight\": 0.0,"); },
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
        // ---- HTTP 1.0 ----
        {"HTTP 1.0, Max Connections 2: a connection per object, at most 3 at once, the rest waiting for a -7",
         [] { return http10(); },
         std::vector<double>(15, 350.0),
         -1,
         0,
         3,
         0,
         0,
         expect_connection_per_object},
        {"HTTP Version 2 is HTTP 1.0",
         [] { return http10("4", "1000", "2"); },
         std::vector<double>(15, 350.0),
         -1,
         0,
         3,
         0,
         0,
         expect_connection_per_object},
        // Three inline objects of 600000 bytes, pages at 25 and 35 s: the
        // first page's third object waits for its main object's close; the
        // second page's main object meets the three inline connections.
        {"HTTP 1.0: a main object that meets 3 connections waits, goes as an inline object and counts as one",
         [] { return schedule(http10("3", "600000"), "30", "10"); },
         std::vector<double>(5, 350.0),
         -1,
         0,
         1,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &results) {
             const auto queued = lines_with(f, "HTTP 1.0 queueing an inline object request");
             ASSERT_EQ(queued.size(), 2u) << "the first page's third object, the second page's main object";
             EXPECT_EQ(queued[1], "35 HTTP 1.0 queueing an inline object request");
             EXPECT_EQ(lines_with(f, "HTTP client got Header Page."),
                       std::vector<std::string>{lines_with(f, "HTTP client got Header Page.").front()});
             EXPECT_LT(std::stod(lines_with(f, "HTTP client got Header Page.").front()), 26.0) << "the first page's";
             const auto inline_objects = lines_with(f, "HTTP client got 1 Inline Objects");
             ASSERT_EQ(inline_objects.size(), 4u) << "three of the first page, the second page's main object";
             EXPECT_LT(std::stod(inline_objects.back()), 45.0);
             EXPECT_EQ(values_of(results, "client.tcp", "TCP.Connection Aborts").size(), 0u);
         }},
        // Two inline objects of 800000 bytes a page, pages at 25 and 35 s:
        // the first page's objects arrive after the second page's main
        // object and complete it; the second page's own objects are still
        // under way at the end (45 s).
        {"HTTP 1.0: the previous page's objects arriving after the next main object complete the next page",
         [] { return schedule(http10("2", "800000"), "30", "10"); },
         std::vector<double>(6, 350.0),
         -1,
         0,
         1,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &results) {
             const auto header = lines_with(f, "HTTP client got Header Page.");
             ASSERT_EQ(header.size(), 2u);
             const auto complete = times_of(results, "client.app", "Client Http.Downloaded Pages");
             ASSERT_EQ(complete.size(), 1u);
             EXPECT_GT(complete[0], std::stod(header[1])) << "after the second page's main object";
             EXPECT_NEAR(values_of(results, "client.app", "Client Http.Page Response Time (seconds)", 0)[0],
                         complete[0] - 35.0, 1e-9)
                 << "timed from the second page's start";
             EXPECT_EQ(lines_with(f, "HTTP client got 1 Inline Objects").size(), 2u);
         }},
        // Four inline objects of 1000000 bytes, pages at 25 and 35 s: at 35 s
        // the fourth still waits; the second page cancels it and its own
        // main object waits among the server's three connections to the end.
        {"HTTP 1.0: a page while the server has waiting requests cancels them once; they are never requested",
         [] { return schedule(http10("4", "1000000"), "30", "10"); },
         std::vector<double>(4, 350.0),
         -1,
         0,
         0,
         1,
         0,
         [](const mt::TracedRun &f, const std::string &results) {
             EXPECT_EQ(times_of(results, "client.app", "Client Http.User Cancelled Connections"),
                       std::vector<double>{35.0});
             EXPECT_EQ(lines_with(f, "HTTP 1.0 session ABORTED"), std::vector<std::string>{"35 HTTP 1.0 session ABORTED"});
             EXPECT_EQ(lines_with(f, "HTTP 1.1 session ABORTED").size(), 0u);
             const auto queued = lines_with(f, "HTTP 1.0 queueing an inline object request");
             ASSERT_EQ(queued.size(), 3u) << "the fourth and fifth object, the second page's main object";
             EXPECT_EQ(queued[2], "35 HTTP 1.0 queueing an inline object request");
         }},
        // The client's TPAL scripted (the node's passive voice and video
        // parties hold its sessions 1 and 2): the main object's answer; the
        // first inline connection's OPEN, the fourth, fails (130), whose -7
        // sends the first waiting object on a new connection (session 6);
        // nothing else is answered.
        {"HTTP 1.0: an open that fails hands the first waiting request over at its -7",
         [] {
             return schedule(
                 scripted_client(http10(),
                                 R"~({"action": "data", "after": 1, "on": "data", "bytes": 2000,
                                      "fields": [{"field": "service type", "value": 6}]},
                                     {"action": "open fail", "after": 4, "on": "open"})~"),
                 "15", "10");
         },
         std::vector<double>(3, 350.0),
         -1,
         0,
         0,
         0,
         0,
         [](const mt::TracedRun &f, const std::string &results) {
             int opens = 0;
             for (const std::string &l : journal_of("req"))
                 opens += l.find(": code 1 ") != std::string::npos && l.find(" flags=1 ") != std::string::npos;
             EXPECT_EQ(opens, 4) << "the main object's, two at its -5, one at the failed one's -7";
             const auto requests = journal_of("pk");
             ASSERT_EQ(requests.size(), 3u) << kt::joined(requests);
             for (const std::string &r : requests) {
                 EXPECT_NE(r.find("bytes 350 format gna"), std::string::npos) << r;
                 EXPECT_NE(r.find("command=2"), std::string::npos) << r;
             }
             EXPECT_NE(requests[2].find("session 6 "), std::string::npos) << requests[2];
             EXPECT_EQ(lines_with(f, "HTTP 1.0 queueing an inline object request").size(), 2u);
             EXPECT_EQ(kt::results_query(results, "SELECT count(*) FROM log WHERE subject = 'Application' AND "
                                                  "text LIKE '%open%'")[0][0],
                       "1");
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

}  // namespace
